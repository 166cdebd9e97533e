/*
 * Works out how many checks may run at once within the open-file limit.
 */
#include "cli/open_files.h"

#include <algorithm>

namespace korvel::cli {

long filesPerCheck(const CheckNeeds &needs)
{
    const long probes = std::max(needs.probes, 1);
    const long connections = probes + (needs.judge ? 1 : 0);
    return connections + (needs.lookupService ? 1 : 0)
        + (needs.hostNames ? 2 * (connections + 1) : 0);
}

int checksWithinFileLimit(int asked, long openFileLimit, const CheckNeeds &needs)
{
    if (openFileLimit < 0)
        return asked;
    // Two probes, judge, lookup and host names need 3 + 1 + 2 * 4 = 12; a limit of 256 fits (256 -
    // 64) / 12 = 16.
    const long fitting = (openFileLimit - kSpareFiles) / filesPerCheck(needs);
    return int(std::max(1L, std::min(fitting, long(asked))));
}

} // namespace korvel::cli

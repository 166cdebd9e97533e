#include "cli/open_files.h"

#include <algorithm>

namespace korvel::cli {

int checksWithinFileLimit(int asked, long openFileLimit)
{
    if (openFileLimit < 0)
        return asked;
    const long fitting = (openFileLimit - kSpareFiles) / kFilesPerCheck;
    return int(std::max(1L, std::min(fitting, long(asked))));
}

} // namespace korvel::cli

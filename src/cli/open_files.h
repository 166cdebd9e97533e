#pragma once

#include "lists/proxy_record.h"

namespace korvel::cli {

// Left for everything else: the standard streams, the event loop, the lists, the libraries.
inline constexpr long kSpareFiles = 64;

// What a run's checks need of the process's descriptors.
struct CheckNeeds {
    // The lookup service holds a connection of its own beside the probes.
    bool lookupService = false;
    // A host name in an address cell is resolved by each probe and once more for its location,
    // and libcurl's resolver holds a pair of descriptors for each resolution under way.
    bool hostNames = false;
    // The most protocols a check is tried for: each probe holds a connection of its own.
    int probes = kProtocolCount;
    // The judge is asked through a working proxy while its other probes may still run.
    bool judge = false;
};

// Descriptors that one check in flight may hold at once.
long filesPerCheck(const CheckNeeds &needs);

// The checks in flight that the open-file limit can hold, from 1 up to `asked`; `asked` when
// the limit is not known (negative). Fewer checks at once is better than checks that fail
// for want of a descriptor halfway through a run.
int checksWithinFileLimit(int asked, long openFileLimit, const CheckNeeds &needs);

} // namespace korvel::cli

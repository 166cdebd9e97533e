#pragma once

namespace korvel::cli {

// Left for everything else: the standard streams, the event loop, the lists, the libraries.
inline constexpr long kSpareFiles = 64;

// What a run's checks need of the process's descriptors.
struct CheckNeeds {
    // The lookup service holds a connection of its own beside each probe.
    bool lookupService = false;
    // A host name in an address cell is resolved twice (for the probe and for its location),
    // and libcurl's resolver holds a pair of descriptors for each resolution under way.
    bool hostNames = false;
};

// Descriptors that one check in flight may hold at once.
long filesPerCheck(const CheckNeeds &needs);

// The checks in flight that the open-file limit can hold, from 1 up to `asked`; `asked` when
// the limit is not known (negative). Fewer checks at once is better than checks that fail
// for want of a descriptor halfway through a run.
int checksWithinFileLimit(int asked, long openFileLimit, const CheckNeeds &needs);

} // namespace korvel::cli

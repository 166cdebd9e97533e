#pragma once

namespace korvel::cli {

// Descriptors one check in flight may hold at once: the probe, the lookup and the resolver.
inline constexpr long kFilesPerCheck = 3;
// Left for everything else: the standard streams, the event loop, the lists, the libraries.
inline constexpr long kSpareFiles = 64;

// The checks in flight that the open-file limit can hold, from 1 up to `asked`; `asked` when
// the limit is not known (negative). Fewer checks at once is better than checks that fail
// for want of a descriptor halfway through a run.
int checksWithinFileLimit(int asked, long openFileLimit);

} // namespace korvel::cli

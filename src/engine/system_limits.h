#pragma once

namespace korvel {

// Raises the soft limit of open files towards the hard one: a thousand workers need about two
// thousand sockets. Returns the soft limit in force afterwards, or -1 when it cannot be read.
long raiseOpenFileLimit();

} // namespace korvel

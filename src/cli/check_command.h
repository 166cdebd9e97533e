#pragma once

#include "cli/command_line.h"

namespace korvel {
class SettingsStore;
}

namespace korvel::cli {

// Reads the inputs, checks every row with a test run on this thread's event loop, and writes
// the results, as they come with --stream. The checks in flight stay within the open-file limit
// (negative: not known). Returns the exit status.
int runCheck(const CheckOptions &options, const SettingsStore &settings, long openFileLimit);

} // namespace korvel::cli

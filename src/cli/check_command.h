#pragma once

#include "cli/command_line.h"

namespace korvel {
class SettingsStore;
}

namespace korvel::cli {

// Reads the inputs, checks every row with a test run on this thread's event loop, and writes
// the results. Returns the exit status.
int runCheck(const CheckOptions &options, const SettingsStore &settings);

} // namespace korvel::cli

#pragma once

#include "cli/command_line.h"

namespace korvel {
class SettingsStore;
}

namespace korvel::cli {

// Keeps the pool fresh, one round at once and then one every period, until Ctrl+C: the first
// lets the checks in flight finish and write their results, the second ends them. The checks
// in flight stay within the open-file limit (negative: not known). Returns the exit status.
int runWatch(const WatchOptions &options, const SettingsStore &settings, long openFileLimit);

} // namespace korvel::cli

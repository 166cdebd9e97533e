#pragma once

#include "cli/command_line.h"
#include "cli/open_files.h"
#include "engine/check_run.h"
#include "engine/run_config.h"

#include <vector>

namespace korvel {
class SettingsStore;
} // namespace korvel

namespace korvel::cli {

// Reads the inputs, checks every row with a test run on this thread's event loop, and writes
// the results, as they come with --stream. The checks in flight stay within the open-file limit
// (negative: not known). Returns the exit status.
int runCheck(const CheckOptions &options, const SettingsStore &settings, long openFileLimit);

// The settings' run configuration with the options' changes; the list options play no part.
RunConfig runConfigFor(const CheckOptions &options, const SettingsStore &settings);
// What checking the entries with the configuration needs of the process's descriptors.
CheckNeeds needsOf(const RunConfig &config, const std::vector<CheckEntry> &entries);
// Lowers the run's checks in flight to what the open-file limit holds, saying so, rather than
// let checks fail halfway through the run for want of a descriptor.
void keepWithinFileLimit(RunConfig &config, long openFileLimit, const CheckNeeds &needs);

} // namespace korvel::cli

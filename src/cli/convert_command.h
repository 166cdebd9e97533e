#pragma once

#include "cli/command_line.h"

namespace korvel::cli {

// Reads the input and writes its rows to the output. Returns the exit status.
int runConvert(const ConvertOptions &options);

} // namespace korvel::cli

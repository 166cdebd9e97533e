#pragma once

#include "cli/command_line.h"

#include <cstdio>

namespace korvel::cli {

// Serves the pool read-only over HTTP until Ctrl+C or SIGTERM: one line on out says where. The
// exit status: done after a stop, a file error when the pool or the token cannot be read or
// the address cannot be listened on.
int runWeb(const WebOptions &options, std::FILE *out = stdout);

} // namespace korvel::cli

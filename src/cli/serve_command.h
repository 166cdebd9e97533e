#pragma once

#include "cli/command_line.h"

#include <cstdio>

namespace korvel::cli {

// Serves the rotating proxy over the pool's working proxies until Ctrl+C: one line on out says
// where, each connection leaves a line on log. The exit status: done after a stop, usage for a
// bad address, a file error when the pool cannot be opened or the address listened on.
int runServe(const ServeOptions &options, std::FILE *out = stdout, std::FILE *log = stderr);

// Overwrites the login of an --auth USER:PASS (or --auth=USER:PASS) in the process's own copy of
// its arguments, which other users read in /proc/PID/cmdline, once it has been read. It stays
// visible from the start of the process until then: --auth-file does not show it at all.
void hideLoginArguments(int argc, char **argv);

} // namespace korvel::cli

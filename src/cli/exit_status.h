#pragma once

namespace korvel::cli {

// What the process tells its caller.
enum ExitStatus : int {
    ExitDone = 0,
    // An input could not be read or the output could not be written.
    ExitFileError = 1,
    ExitUsage = 2,
    // Ended by Ctrl+C (128 + SIGINT, as a shell reports a process killed by it).
    ExitInterrupted = 130,
};

} // namespace korvel::cli

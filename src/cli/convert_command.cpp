/*
 * Converts a list by loading it into a table in memory and saving that in the format the output
 * path calls for; a failed read returns before anything is saved.
 */
#include "cli/convert_command.h"

#include "cli/console.h"
#include "cli/exit_status.h"
#include "cli/list_inputs.h"
#include "cli/list_output.h"
#include "table/list_file.h"
#include "table/proxy_table.h"

namespace korvel::cli {

using namespace Qt::StringLiterals;

int runConvert(const ConvertOptions &options)
{
    ProxyTable table;
    if (const std::optional<InputFailure> failure = readInputs({ options.input }, table)) {
        printError(u"cannot read %1: %2"_s.arg(failure->name, failure->cause));
        return ExitFileError;
    }
    // A warning does not stop the conversion: the save below alone decides the status.
    warnIfArchiveLoses(options.output, table);
    const IoResult saved = saveListFile(options.output, formatForPath(options.output), table);
    if (!saved.ok) {
        printError(u"cannot write %1: %2"_s.arg(displayName(options.output), saved.error));
        return ExitFileError;
    }
    return ExitDone;
}

} // namespace korvel::cli

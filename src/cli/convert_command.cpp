#include "cli/convert_command.h"

#include "cli/console.h"
#include "cli/exit_status.h"
#include "cli/file_errors.h"
#include "cli/list_inputs.h"
#include "cli/list_output.h"
#include "lists/list_file.h"
#include "lists/proxy_list.h"
#include "lists/text_list.h"

namespace korvel::cli {

using namespace Qt::StringLiterals;

int runConvert(const ConvertOptions &options)
{
    ProxyList table;
    if (const std::optional<InputFailure> failure
        = readInputs({ options.input }, table, { false, true })) {
        printError(u"cannot read %1: %2"_s.arg(failure->name, failure->cause));
        return ExitFileError;
    }
    warnIfArchiveLoses(options.output, table);
    const ListFormat format = formatForPath(options.output);
    // A text list's lines that name no proxy (comments, "address port") are written back as
    // they were read, so that a list converted to text and back is the same file.
    const IoResult saved = format == ListFormat::Text
        ? saveAtomically(options.output,
            [&table](QIODevice &device) {
                return TextList::exportTo(device, table, TextList::EmptyAddress::AsRead);
            })
        : saveListFile(options.output, format, table);
    if (!saved.ok) {
        printError(u"cannot write %1: %2"_s.arg(displayName(options.output), fileErrorText(saved)));
        return ExitFileError;
    }
    return ExitDone;
}

} // namespace korvel::cli

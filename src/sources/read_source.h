#pragma once

#include "engine/abort_signal.h"
#include "table/io_result.h"
#include "table/proxy_record.h"

#include <QString>

#include <vector>

namespace korvel {

// What a source gave: its rows in order, and whether it was read to its end.
struct SourceRead {
    bool ok = false;
    // Also when the source failed partway: the rows read before the failure.
    std::vector<ProxyRecord> rows;
    IoResult failure;
};

// Reads one source into rows: "-" is standard input as a text list; an http or https URL is
// downloaded (the format by its path's extension); any other name is a list file (the format by
// its extension, a text list when it names none). A triggered abort signal ends a download at
// once. Blocks: a caller with a window or an event loop to keep going runs it on a thread of
// its own.
SourceRead readSource(const QString &source, const AbortSignal *abort = nullptr);

} // namespace korvel

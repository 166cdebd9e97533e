#pragma once

#include "engine/abort_signal.h"
#include "lists/io_result.h"
#include "lists/proxy_record.h"
#include "sources/list_fetch.h"

#include <QString>

#include <vector>

namespace korvel {

// What a source gave: its rows in order, or why it was not read to its end: why its download
// failed, else why its list could not be read.
struct SourceRead {
    bool ok = false;
    // Also when the list failed partway: the rows read before the failure.
    std::vector<ProxyRecord> rows;
    IoResult failure;
    FetchError download;
};

// Reads one source into rows: "-" is standard input as a text list; an http or https URL is
// downloaded (the format by its path's extension); any other name is a list file (the format by
// its extension, a text list when it names none). A triggered abort signal ends a download at
// once. Blocks: a caller with a window or an event loop to keep going runs it on a thread of
// its own.
SourceRead readSource(const QString &source, const AbortSignal *abort = nullptr);

} // namespace korvel

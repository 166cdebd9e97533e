#pragma once

#include "cli/command_line.h"
#include "pool/pool_figures.h"

#include <QByteArray>

namespace korvel {
struct PoolEntry;
}

namespace korvel::cli {

// A line of CSV or JSON lines for the entry: the record as the list files write it, then the
// pool's figures. On a terminal passwords show as ***.
void appendPoolLine(
    QByteArray &out, const PoolEntry &entry, PoolOptions::Format format, bool terminal);

// Lists the pool's proxies on standard output, best first. Returns the exit status.
int runPool(const PoolOptions &options);
// Copies one pool into another that holds no proxy yet; 0, or 1 with the reason said.
int runPoolCopy(const PoolCopyOptions &options);

} // namespace korvel::cli

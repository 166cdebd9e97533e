#pragma once

#include "engine/run_to_end.h"
#include "table/proxy_table.h"

#include <QStringList>
#include <QTimer>

#include <chrono>

namespace korvel::test {

// How a run over a table went.
struct TableRun {
    RunEnd end;
    QStringList notices;
    // Still going at the limit, and aborted there.
    bool timedOut = false;

    // Started and over within the limit.
    bool ended() const { return end.started && !timedOut; }
};

// Checks every row of the table with runToEnd, each batch applied as it comes, every notice kept
// (and handed to the setup's own). A run still going at the limit is aborted, so that a hang
// fails its test rather than stalling the suite.
inline TableRun runTable(ProxyTable &table, const RunConfig &config, RunSetup setup = {},
    std::chrono::milliseconds limit = std::chrono::seconds(120))
{
    TableRun run;
    RunControl control;
    if (!setup.control)
        setup.control = &control;
    setup.notice = [&run, also = setup.notice](const QString &text) {
        run.notices.append(text);
        if (also)
            also(text);
    };
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, &watchdog, [&run, &setup] {
        run.timedOut = true;
        setup.control->abort();
    });
    watchdog.start(limit);
    run.end = runToEnd(
        checkEntriesOf(table), config,
        [&table](const ResultBatch &results, const RunCounts &) { table.setResults(results); },
        setup);
    return run;
}

} // namespace korvel::test

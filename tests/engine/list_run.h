#pragma once

#include "engine/run_to_end.h"
#include "lists/proxy_list.h"

#include <QTimer>

#include <chrono>
#include <vector>

namespace korvel::test {

// How a run over a list went.
struct ListRun {
    RunEnd end;
    std::vector<RunNotice> notices;
    // Still going at the limit, and aborted there.
    bool timedOut = false;

    // Started and over within the limit.
    bool ended() const { return end.started && !timedOut; }
};

// Checks every row of the list with runToEnd, each batch applied as it comes, every notice kept
// (and handed to the setup's own). A run still going at the limit is aborted, so that a hang
// fails its test rather than stalling the suite.
inline ListRun runList(ProxyList &list, const RunConfig &config, RunSetup setup = {},
    std::chrono::milliseconds limit = std::chrono::seconds(120))
{
    ListRun run;
    RunControl control;
    if (!setup.control)
        setup.control = &control;
    setup.notice = [&run, also = setup.notice](const RunNotice &notice) {
        run.notices.push_back(notice);
        if (also)
            also(notice);
    };
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, &watchdog, [&run, &setup] {
        run.timedOut = true;
        setup.control->abort();
    });
    watchdog.start(limit);
    run.end = runToEnd(
        checkEntriesOf(list), config,
        [&list](const ResultBatch &results, const RunCounts &) { list.setResults(results); },
        setup);
    return run;
}

} // namespace korvel::test

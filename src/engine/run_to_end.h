#pragma once

#include "engine/check_run.h"
#include "engine/location_source.h"
#include "engine/run_config.h"
#include "engine/run_notice.h"

#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace korvel {

// Ends a runToEnd early, from the thread the run is on (a slot, a timer, the batch handler). A
// request holds for the run in progress, or for the next run given this control when none is;
// it ends with that run, so that the control can serve the run after.
class RunControl {
public:
    // No further entry is taken; the checks in flight finish and their results are handed out.
    void stop();
    // The checks in flight are ended too; what finished before is handed out.
    void abort();

    // For runToEnd: the run that requests go to while it lasts, or none once it is over.
    void bind(CheckRun *run);

private:
    enum class Request { None, Stop, Abort };
    Request m_request = Request::None;
    CheckRun *m_run = nullptr;
};

// What a run to its end is given besides its entries and settings.
struct RunSetup {
    // The run's notices: a setting it cannot use, a judge that did not answer, a damaged
    // location database.
    std::function<void(const RunNotice &notice)> notice;
    // How often results are handed out; a second when unset.
    std::optional<std::chrono::milliseconds> tickInterval;
    // Where locations come from; when empty, the settings choose (see CheckRun).
    LocationSource locationSource;
    RunControl *control = nullptr;
    // Entries to check after those given, asked for while the run goes on (see
    // CheckRun::setFeed); the run ends once it answers none and every entry is checked.
    CheckRun::Feed feed;
};

// How a run to its end went.
struct RunEnd {
    // False when the run refused its settings, after a notice saying why. A run of no entries
    // has nothing to refuse and ends at once.
    bool started = true;
    RunCounts counts;
};

// Each tick's finished results (perhaps none) and the counts so far.
using BatchHandler = std::function<void(const ResultBatch &results, const RunCounts &counts)>;

// Checks every entry, top entry first, then those the feed gives, on this thread's event loop
// and returns once the run is over: each tick's batch goes to onBatch, the last one after the
// final check. Timers and sockets of this thread go on being served meanwhile.
RunEnd runToEnd(std::vector<CheckEntry> entries, const RunConfig &config,
    const BatchHandler &onBatch, const RunSetup &setup = {});

} // namespace korvel

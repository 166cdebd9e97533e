#include "engine/run_to_end.h"

#include <QEventLoop>
#include <QMetaObject>

namespace korvel {

void RunControl::stop()
{
    if (m_request == Request::None)
        m_request = Request::Stop;
    if (m_run)
        m_run->stop();
}

void RunControl::abort()
{
    m_request = Request::Abort;
    // Queued: a batch handler that aborts would otherwise re-enter the tick that called it.
    if (m_run)
        QMetaObject::invokeMethod(m_run, &CheckRun::abort, Qt::QueuedConnection);
}

void RunControl::bind(CheckRun *run)
{
    m_run = run;
    if (!run) {
        m_request = Request::None;
        return;
    }
    if (m_request == Request::Stop)
        run->stop();
    else if (m_request == Request::Abort)
        run->abort();
}

RunEnd runToEnd(std::vector<CheckEntry> entries, const RunConfig &config,
    const BatchHandler &onBatch, const RunSetup &setup)
{
    RunEnd end;
    if (entries.empty())
        return end;
    CheckRun run;
    QEventLoop loop;
    if (setup.tickInterval)
        run.setTickInterval(*setup.tickInterval);
    if (setup.locationSource)
        run.setLocationSource(setup.locationSource);
    if (setup.feed)
        run.setFeed(setup.feed);
    QObject::connect(&run, &CheckRun::resultsReady, &loop,
        [&](const ResultBatch &results, const RunCounts &counts) {
            end.counts = counts;
            if (onBatch)
                onBatch(results, counts);
        });
    QObject::connect(&run, &CheckRun::testingChanged, &loop, [&loop](bool testing) {
        if (!testing)
            loop.quit();
    });
    if (setup.notice)
        QObject::connect(&run, &CheckRun::notice, &loop, setup.notice);
    end.started = run.start(std::move(entries), config);
    if (end.started && setup.control)
        setup.control->bind(&run);
    if (run.isTesting())
        loop.exec();
    if (setup.control)
        setup.control->bind(nullptr);
    return end;
}

} // namespace korvel

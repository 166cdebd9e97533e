#pragma once

#include "engine/abort_signal.h"
#include "engine/location_cache.h"
#include "engine/location_source.h"
#include "engine/proxy_checks.h"
#include "engine/run_config.h"
#include "engine/run_records.h"
#include "table/proxy_table.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace korvel {

// A test run over every row of a proxy table: a launcher thread, a pool of workers that check
// the pending entries, and a one-second tick on the owner's thread that moves the results into
// the table. Needs a running Qt event loop on the thread that owns it.
class TestRun : public QObject {
    Q_OBJECT

public:
    explicit TestRun(ProxyTable &table, QObject *parent = nullptr);
    // Aborts a run in progress and joins every thread, without a final tick.
    ~TestRun() override;

    // Snapshots the rows and starts the run. Returns false, doing nothing, when the table is
    // empty or a run is in progress. The launcher begins once control is back in the event
    // loop, so a stop() in the same turn ends the run before any entry is taken.
    bool start(const RunConfig &config);
    // Workers take no further entry; each finishes the one it holds; the final tick follows.
    void stop();
    // Ends the transfers in flight and joins every thread before returning, then gives the
    // final tick with the results finished before the abort.
    void abort();

    bool isTesting() const;

    // Where locations come from; without one, the run's settings choose: the HTTP lookup
    // service when they name a lookup host, else the offline location database.
    void setLocationSource(LocationSource source) { m_locationSource = std::move(source); }

Q_SIGNALS:
    // The progress text of each tick: "测试进度:%d%%", or "测试完成" at 100.
    void progressChanged(const QString &text);
    // True when a run starts, false after its final tick.
    void testingChanged(bool testing);
    // Why the run's locations stay empty or partly empty: the offline database could not be
    // opened (at start) or has damaged records (after the final tick).
    void locationNotice(const QString &text);

private:
    void launch(quint64 generation);
    void launcherThread(quint64 generation);
    void workerLoop();
    bool takeEntry(PendingEntry &entry);
    int checkEntry(const PendingEntry &entry, RowResult &result, const ProbeOptions &probe);
    int checkWithLookupService(
        const PendingEntry &entry, RowResult &result, const ProbeOptions &probe);
    void finishRun(quint64 generation);
    void tick();
    QString progressText() const;

    ProxyTable &m_table;
    LocationSource m_locationSource;

    // Fixed at Start for the run.
    RunConfig m_config;
    LocationSource m_runLocation;
    // Addresses that repeat in this run, with what their first lookup found.
    LocationCache m_locations;
    bool m_httpLookup = false;
    std::shared_ptr<const LocationDatabase> m_database;
    quint64 m_damageAtStart = 0;
    int m_nEntries = 0;
    quint64 m_generation = 0;

    std::atomic<bool> m_bTesting { false };
    std::atomic<bool> m_bContinue { false };
    std::atomic<int> m_nFinished { 0 };
    AbortSignal m_abort;

    std::mutex m_csPending;
    std::vector<PendingEntry> m_pending;
    std::mutex m_csResults;
    std::deque<RowResult> m_results;

    QTimer m_timer;
    std::jthread m_launcher;
};

} // namespace korvel

#pragma once

#include "engine/abort_signal.h"
#include "engine/check_steps.h"
#include "engine/judge_step.h"
#include "engine/location_source.h"
#include "engine/run_config.h"
#include "engine/run_notice.h"
#include "lists/proxy_record.h"
#include "location/endpoint.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace korvel {

class ProxyList;

// One proxy to check, as the table held it at Start.
struct CheckEntry {
    CheckEntry() = default;
    // Reads the address and port into the endpoint, once for every step of the check.
    CheckEntry(
        RowId id, QString address, QString port, ProxyKind kind, std::optional<ProxyLogin> login);

    RowId id = 0;
    QString address;
    QString port;
    // What the list declared: the kind limits the protocols tried; the login goes to this
    // proxy only.
    ProxyKind kind = ProxyKind::Any;
    std::optional<ProxyLogin> login;
    // The tries made before this one.
    int tries = 0;
    ProxyEndpoint endpoint;
};

// The record's proxy as the run checks it, its results addressed by the id given.
CheckEntry checkEntryOf(const ProxyRecord &record, RowId id);
// Every row of the table, top row first.
std::vector<CheckEntry> checkEntriesOf(const ProxyList &table);

// How far a run has come: results handed out so far, and how they went.
struct RunCounts {
    int entries = 0;
    int finished = 0;
    // Checks that found a working proxy, and the rest.
    int working = 0;
    int failed = 0;
};

class CheckEngine;
struct CheckEngineConfig;

// A check run over a list of entries: a few loop threads, each driving many checks at once,
// with at most the run's thread count in flight, and a one-second tick on the owner's thread
// that hands out the finished results. Needs a running Qt event loop on the owner's thread. The
// run never touches a table: its owner applies the batches.
class CheckRun : public QObject {
    Q_OBJECT

public:
    explicit CheckRun(QObject *parent = nullptr);
    // Aborts a run in progress and joins every thread, without a final tick.
    ~CheckRun() override;

    // Starts the run, top entry first. Returns false, doing nothing, when there are no entries or
    // a run is in progress; and, after a notice, when the test server or the lookup host is not
    // HOST or HOST:PORT (a value from the settings file can be anything). Checks begin once control
    // is back in the event loop, so a stop() in the same turn ends the run before any entry is
    // taken.
    bool start(std::vector<CheckEntry> entries, const RunConfig &config);
    // No further entry is taken; the checks in flight finish; the final tick follows.
    void stop();
    // Ends the checks in flight and joins every thread before returning, then gives the final
    // tick with the results finished before the abort.
    void abort();

    // How often the finished results are handed out (a second unless set); a run whose owner
    // keeps each result at once (a watch writing its pool) ticks more often.
    void setTickInterval(std::chrono::milliseconds interval) { m_timer.setInterval(interval); }

    // Entries to check after those given to start(), for a run whose entries are not all known
    // at its start: asked for on the owner's thread while the run goes on, whenever the entries
    // left to take fall below the checks in flight, so that the run stays full. An empty answer
    // means there are no more. Set before start().
    using Feed = std::function<std::vector<CheckEntry>()>;
    void setFeed(Feed feed) { m_feed = std::move(feed); }

    bool isTesting() const;
    RunCounts counts() const { return m_counts; }

    // Where locations come from; without one, the run's settings choose: the HTTP lookup
    // service when they name a lookup host, else the offline location database.
    void setLocationSource(LocationSource source) { m_locationSource = std::move(source); }

Q_SIGNALS:
    // On each tick, before progressChanged: the results finished since the last tick (perhaps
    // none), and the counts so far.
    void resultsReady(const korvel::ResultBatch &results, const korvel::RunCounts &counts);
    // The share of the entries finished at each tick, 0 to 100; the run is through at 100.
    void progressChanged(int percent);
    // True when a run starts, false after its final tick.
    void testingChanged(bool testing);
    // Why a run did not start (a server the settings name cannot be used), or why its locations
    // stay empty or partly empty: the offline database could not be opened (at start) or has
    // damaged records (after the final tick).
    void notice(const korvel::RunNotice &notice);

private:
    void launch(quint64 generation);
    void finishRun(quint64 generation);
    void tick();
    int percentDone() const;
    std::optional<ProbeSite> usableSite(const RunConfig &config);
    void createEngine(
        quint64 generation, std::vector<CheckEntry> entries, CheckEngineConfig config);
    void askBaseline(quint64 generation, std::vector<CheckEntry> entries, CheckEngineConfig config);
    void baselineKnown(
        quint64 generation, const std::optional<JudgeBaseline> &baseline, const RunNotice &why);
    void endBaseline();
    void feedMore(quint64 generation);

    LocationSource m_locationSource;
    Feed m_feed;
    std::shared_ptr<const LocationDatabase> m_database;
    quint64 m_damageAtStart = 0;
    quint64 m_generation = 0;
    bool m_testing = false;
    RunCounts m_counts;

    // A run with a judge waits for the judge's direct answer before its engine starts.
    struct PendingEngine;
    std::unique_ptr<PendingEngine> m_pending;
    std::thread m_baselineThread;
    AbortSignal m_baselineAbort;
    bool m_stopRequested = false;

    std::unique_ptr<CheckEngine> m_engine;
    QTimer m_timer;
};

} // namespace korvel

Q_DECLARE_METATYPE(korvel::ResultBatch)
Q_DECLARE_METATYPE(korvel::RunCounts)

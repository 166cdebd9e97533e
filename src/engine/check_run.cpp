#include "engine/check_run.h"

#include "engine/check_engine.h"
#include "engine/check_steps.h"
#include "lists/proxy_list.h"

#include <QFile>
#include <QFileInfo>
#include <QMetaObject>

#include <algorithm>

namespace korvel {

namespace {

constexpr int kTickMs = 1000;

RunNotice settingNotice(NoticeCode code, const QString &value)
{
    return RunNotice { code, value, 0, {} };
}

} // namespace

// What the engine will be built from, kept while the judge is being asked.
struct CheckRun::PendingEngine {
    std::vector<CheckEntry> entries;
    CheckEngineConfig config;
};

CheckEntry::CheckEntry(
    RowId id, QString address, QString port, ProxyKind kind, std::optional<ProxyLogin> login)
    : id(id), address(std::move(address)), port(std::move(port)), kind(kind),
      login(std::move(login)), endpoint(proxyEndpointOf(this->address, this->port))
{
}

CheckEntry checkEntryOf(const ProxyRecord &record, RowId id)
{
    const ProxyDeclaration &declared = record.declaration();
    return CheckEntry { id, record.address, record.port, declared.kind(), declared.login };
}

std::vector<CheckEntry> checkEntriesOf(const ProxyList &table)
{
    std::vector<CheckEntry> entries;
    entries.reserve(size_t(table.count()));
    for (int row = 0; row < table.count(); ++row) {
        const ProxyRecord &record = *table.record(row);
        entries.push_back(checkEntryOf(record, record.id));
    }
    return entries;
}

CheckRun::CheckRun(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<ResultBatch>();
    qRegisterMetaType<RunCounts>();
    qRegisterMetaType<RunNotice>();
    m_timer.setInterval(kTickMs);
    connect(&m_timer, &QTimer::timeout, this, &CheckRun::tick);
}

CheckRun::~CheckRun()
{
    // The helper thread uses this object, and destroying a std::thread not yet joined would
    // terminate the program.
    endBaseline();
}

bool CheckRun::isTesting() const
{
    return m_testing;
}

bool CheckRun::start(std::vector<CheckEntry> entries, const RunConfig &config)
{
    if (entries.empty() || m_testing)
        return false;
    std::optional<ProbeSite> site = usableSite(config);
    if (!site)
        return false;
    // Whatever a stopped run left behind goes here.
    m_engine.reset();

    LocationChoice location = m_locationSource ? LocationChoice { m_locationSource, {}, {} }
                                               : chooseLocationSource(config);
    m_database = std::move(location.database);
    m_damageAtStart = m_database ? m_database->damagedLookups() : 0;
    m_counts = RunCounts { int(entries.size()), 0, 0, 0 };

    CheckEngineConfig engineConfig;
    // A configuration built by hand may ask for none; a run always has one check in flight.
    engineConfig.inFlight = std::max(config.threadCount, 1);
    engineConfig.timeout = config.timeout;
    engineConfig.retries = std::max(config.retries, 0);
    engineConfig.site = std::move(*site);
    engineConfig.protocols = config.protocols.isEmpty() ? ProtocolSet::all() : config.protocols;
    engineConfig.location = std::move(location.source);
    engineConfig.targets = config.targets;
    engineConfig.speedUrl = judgeUrlFor(effectiveSpeedUrl(config)).value_or(QByteArray());
    const quint64 generation = ++m_generation;
    if (m_feed) {
        engineConfig.wantsMore = [this, generation] {
            QMetaObject::invokeMethod(
                this, [this, generation] { feedMore(generation); }, Qt::QueuedConnection);
        };
    }
    m_testing = true;
    m_stopRequested = false;
    m_timer.start();
    Q_EMIT testingChanged(true);
    if (location.error.fault != LocationFault::None)
        Q_EMIT notice(RunNotice { NoticeCode::LocationUnusable, {}, 0, location.error });
    if (engineConfig.site.judgeUrl.isEmpty()) {
        createEngine(generation, std::move(entries), std::move(engineConfig));
        QMetaObject::invokeMethod(
            this, [this, generation] { launch(generation); }, Qt::QueuedConnection);
    } else {
        askBaseline(generation, std::move(entries), std::move(engineConfig));
    }
    return true;
}

void CheckRun::createEngine(
    quint64 generation, std::vector<CheckEntry> entries, CheckEngineConfig config)
{
    m_engine
        = std::make_unique<CheckEngine>(std::move(entries), std::move(config), [this, generation] {
              // The engine calls this on a loop thread; the queued call brings the end of the run
              // back to this object's thread.
              QMetaObject::invokeMethod(
                  this, [this, generation] { finishRun(generation); }, Qt::QueuedConnection);
          });
}

void CheckRun::askBaseline(
    quint64 generation, std::vector<CheckEntry> entries, CheckEngineConfig config)
{
    // The judge is asked directly before the first check, off the owner's thread.
    m_pending = std::make_unique<PendingEngine>(PendingEngine { std::move(entries), config });
    m_baselineAbort.reset();
    const QByteArray url = config.site.judgeUrl;
    const std::chrono::milliseconds timeout = config.timeout;
    m_baselineThread = std::thread([this, generation, url, timeout] {
        auto why = std::make_shared<RunNotice>();
        auto baseline = std::make_shared<std::optional<JudgeBaseline>>(
            askJudgeDirectly(url, timeout, &m_baselineAbort, *why));
        QMetaObject::invokeMethod(
            this, [this, generation, baseline, why] { baselineKnown(generation, *baseline, *why); },
            Qt::QueuedConnection);
    });
}

void CheckRun::baselineKnown(
    quint64 generation, const std::optional<JudgeBaseline> &baseline, const RunNotice &why)
{
    if (generation != m_generation || !m_testing || !m_pending)
        return;
    endBaseline();
    std::unique_ptr<PendingEngine> pending = std::move(m_pending);
    if (!baseline)
        Q_EMIT notice(why);
    if (m_stopRequested) {
        finishRun(generation);
        return;
    }
    pending->config.baseline = baseline;
    createEngine(generation, std::move(pending->entries), std::move(pending->config));
    launch(generation);
}

void CheckRun::endBaseline()
{
    // Triggered before the join, which could otherwise last as long as the request's timeout.
    // Without a thread this does no harm.
    m_baselineAbort.trigger();
    if (m_baselineThread.joinable())
        m_baselineThread.join();
}

std::optional<ProbeSite> CheckRun::usableSite(const RunConfig &config)
{
    // A value from the settings file can be anything: a path, a login or a line break in a
    // host name would change what every request asks for, or whom it asks.
    if (config.testUrl.isEmpty() && !config.testServer.isEmpty()
        && !isValidServerName(config.testServer)) {
        Q_EMIT notice(settingNotice(NoticeCode::BadTestServer, config.testServer));
        return std::nullopt;
    }
    if (!isValidServerName(config.httpsTestServer)) {
        Q_EMIT notice(settingNotice(NoticeCode::BadHttpsTestServer, config.httpsTestServer));
        return std::nullopt;
    }
    for (const QString &file : { config.caFile, config.proxyCaFile }) {
        if (!file.isEmpty() && !QFileInfo(file).isReadable()) {
            Q_EMIT notice(settingNotice(NoticeCode::UnreadableCaFile, file));
            return std::nullopt;
        }
    }
    if (!config.lookupHost.isEmpty() && !m_locationSource
        && !isValidServerName(config.lookupHost)) {
        Q_EMIT notice(settingNotice(NoticeCode::BadLookupHost, config.lookupHost));
        return std::nullopt;
    }
    const QString testUrl = effectiveTestUrl(config);
    std::optional<ProbeSite> site
        = probeSiteFor(testUrl, config.httpsTestServer, config.caFile, config.timeout);
    if (!site) {
        Q_EMIT notice(settingNotice(NoticeCode::BadTestUrl, testUrl));
        return std::nullopt;
    }
    if (!config.judgeUrl.isEmpty()) {
        const std::optional<QByteArray> judge = judgeUrlFor(config.judgeUrl);
        if (!judge) {
            Q_EMIT notice(settingNotice(NoticeCode::BadJudgeUrl, config.judgeUrl));
            return std::nullopt;
        }
        site->judgeUrl = *judge;
    }
    site->pageText = config.testPageText.toUtf8();
    site->proxyCaFile = QFile::encodeName(config.proxyCaFile);
    site->insecureProxy = config.insecureProxy;
    site->passes = config.passes;
    return site;
}

void CheckRun::feedMore(quint64 generation)
{
    if (generation != m_generation || !m_testing || !m_engine || m_stopRequested)
        return;
    std::vector<CheckEntry> more = m_feed();
    if (more.empty()) {
        m_engine->closeFeed();
        return;
    }
    m_counts.entries += int(more.size());
    m_engine->append(std::move(more));
}

void CheckRun::launch(quint64 generation)
{
    // The call was queued, so the run may have been aborted or replaced in the meantime.
    if (generation != m_generation || !m_testing || !m_engine)
        return;
    // Without a single loop thread the run ends at once with nothing checked.
    if (!m_engine->start())
        finishRun(generation);
}

void CheckRun::stop()
{
    // Remembered for baselineKnown, as there may be no engine yet. With one, the run ends when the
    // last loop does.
    m_stopRequested = true;
    if (m_engine)
        m_engine->stop();
}

void CheckRun::abort()
{
    endBaseline();
    // A baselineKnown still queued then finds nothing to start.
    m_pending.reset();
    if (m_engine)
        m_engine->abort();
    // Ends the run here and now; the engine's own queued call to finishRun then finds m_testing
    // false.
    finishRun(m_generation);
}

void CheckRun::finishRun(quint64 generation)
{
    if (generation != m_generation || !m_testing)
        return;
    tick();
    m_timer.stop();
    m_testing = false;
    Q_EMIT testingChanged(false);
    if (m_database && m_database->damagedLookups() != m_damageAtStart) {
        Q_EMIT notice(RunNotice { NoticeCode::LocationDamaged, m_database->path(),
            qint64(m_database->damagedLookups()), {} });
    }
}

void CheckRun::tick()
{
    const ResultBatch finished = m_engine ? m_engine->takeResults() : ResultBatch {};
    for (const RowResult &result : finished) {
        ++m_counts.finished;
        if (isWorking(result.result.status))
            ++m_counts.working;
        else
            ++m_counts.failed;
    }
    Q_EMIT resultsReady(finished, m_counts);
    Q_EMIT progressChanged(percentDone());
}

int CheckRun::percentDone() const
{
    const double share = m_counts.entries > 0 ? double(m_counts.finished) / m_counts.entries : 0.0;
    return int(share * 100.0);
}

} // namespace korvel

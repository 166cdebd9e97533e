#include "ui/pool_session.h"

#include "pool/pool_file.h"
#include "table/proxy_table.h"
#include "ui/pool_messages.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QTimer>

#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace korvel {

namespace {

qint64 now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

PoolStanding standingOf(const PoolEntry &entry)
{
    return { entry.id, entry.uptimeDay, entry.lastCheckedMs };
}

} // namespace

PoolSession::PoolSession(ProxyTable &table, QObject *parent)
    : QObject(parent), m_table(table), m_recheck(new QTimer(this))
{
    m_recheck->setObjectName(u"recheckTimer"_s);
    connect(m_recheck, &QTimer::timeout, this, &PoolSession::recheckDue);
}

// Defaulted here, where pool_file.h makes PoolFile a complete type, which destroying it requires.
PoolSession::~PoolSession() = default;

bool PoolSession::isPoolPath(const QString &path)
{
    return path.endsWith(u".sqlite"_s, Qt::CaseInsensitive);
}

QString PoolSession::open(const QString &path)
{
    // Never created here: a name that is not there is a mistake, not a new pool.
    if (!QFileInfo::exists(path))
        return tr("文件不存在");
    PoolError error;
    std::unique_ptr<PoolFile> pool = PoolFile::open(path, &error);
    // A pool the window cannot write (a read-only folder or medium) is still shown; the results
    // of its checks then cannot be kept, which record() says.
    if (!pool)
        pool = PoolFile::open(path, nullptr, BackOff {}, PoolAccess::ReadOnly);
    if (!pool)
        return poolErrorText(error);
    std::vector<PoolEntry> entries = pool->entries({}, now());
    if (entries.empty() && pool->lastError().failed())
        return poolErrorText(pool->lastError());
    forgetPoolRows();
    std::vector<ProxyRecord> rows;
    rows.reserve(entries.size());
    for (PoolEntry &entry : entries) {
        entry.record.setPoolStanding(standingOf(entry));
        rows.push_back(std::move(entry.record));
    }
    m_table.appendRecords(std::move(rows));
    m_pool = std::move(pool);
    m_path = path;
    m_failing = false;
    Q_EMIT opened();
    return {};
}

void PoolSession::forgetPoolRows()
{
    std::vector<std::pair<RowId, PoolStanding>> plain;
    for (int row = 0; row < m_table.count(); ++row) {
        if (m_table.record(row)->poolStanding().poolId != 0)
            plain.emplace_back(m_table.rowId(row), PoolStanding {});
    }
    m_table.setPoolStandings(plain);
}

void PoolSession::record(const ResultBatch &results)
{
    if (!m_pool)
        return;
    std::vector<std::pair<qint64, CheckResult>> checks;
    std::vector<std::pair<RowId, PoolStanding>> standings;
    const qint64 at = now();
    for (const RowResult &result : results) {
        const ProxyRecord *record = m_table.record(m_table.indexOf(result.id));
        if (!record || record->poolStanding().poolId == 0)
            continue;
        PoolStanding standing = record->poolStanding();
        checks.emplace_back(standing.poolId, result.result);
        standing.lastCheckedMs = at;
        standings.emplace_back(result.id, standing);
    }
    if (checks.empty())
        return;
    if (!m_pool->recordChecks(checks, at)) {
        if (!std::exchange(m_failing, true))
            Q_EMIT failed(
                tr("无法把结果写入代理池“%1”：%2")
                    .arg(QDir::toNativeSeparators(m_path), poolErrorText(m_pool->lastError())));
        return;
    }
    m_failing = false;
    m_table.setPoolStandings(standings);
}

void PoolSession::refreshStandings()
{
    if (!m_pool)
        return;
    QHash<qint64, PoolStanding> byId;
    // If the read yields nothing, the rows keep their present standings.
    for (const PoolEntry &entry : m_pool->entries({}, now()))
        byId.insert(entry.id, standingOf(entry));
    std::vector<std::pair<RowId, PoolStanding>> standings;
    for (int row = 0; row < m_table.count(); ++row) {
        const qint64 id = m_table.record(row)->poolStanding().poolId;
        const auto found = byId.constFind(id);
        if (id != 0 && found != byId.cend())
            standings.emplace_back(m_table.rowId(row), *found);
    }
    m_table.setPoolStandings(standings);
}

void PoolSession::setRecheckEvery(std::chrono::milliseconds period)
{
    // Zero has to stop the timer, since a QTimer with a zero interval fires on each pass of the
    // event loop.
    if (period.count() <= 0) {
        m_recheck->stop();
        return;
    }
    // Starting a running timer restarts it, so a new period counts from now.
    m_recheck->start(period);
}

} // namespace korvel

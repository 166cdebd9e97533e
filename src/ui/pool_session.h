#pragma once

#include "lists/proxy_record.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

class QTimer;

namespace korvel {

class PoolFile;
class ProxyTable;

// A pool file opened in the window. Its proxies become rows of the table with their last
// results, uptime and last check; every result a run finds for them goes into the pool as it
// arrives, so the pool's history grows while the window stays open. "定时重测" asks for a run
// of every row on a period.
class PoolSession : public QObject {
    Q_OBJECT

public:
    explicit PoolSession(ProxyTable &table, QObject *parent = nullptr);
    ~PoolSession() override;

    static bool isPoolPath(const QString &path);

    // Appends the pool's proxies, best first; rows of a pool opened before stay as plain rows.
    // Empty on success, else why not.
    QString open(const QString &path);
    bool isOpen() const { return m_pool != nullptr; }

    // A tick's results: those of rows read from the pool are written to it.
    void record(const ResultBatch &results);
    // After a run: each pool row's uptime and last check as the pool's history has them now.
    void refreshStandings();

    // Zero stops the timer.
    void setRecheckEvery(std::chrono::milliseconds period);

Q_SIGNALS:
    // A pool was opened: its rows are in the table.
    void opened();
    // Writing to the pool failed; the run goes on, its results stay in the table.
    void failed(const QString &message);
    // The period of "定时重测" has passed.
    void recheckDue();

private:
    void forgetPoolRows();

    ProxyTable &m_table;
    std::unique_ptr<PoolFile> m_pool;
    QString m_path;
    QTimer *m_recheck = nullptr;
    // One message for a run of failed writes, not one a tick.
    bool m_failing = false;
};

} // namespace korvel

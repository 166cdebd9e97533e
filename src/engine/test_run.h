#pragma once

#include "proxy_table.h"
#include "run_config.h"

#include <QObject>
#include <QString>

namespace korvel {

// One proxy waiting to be checked: taken from the table when the run starts.
struct PendingEntry {
    QString address;
    QString port;
    int row = -1;
    RowId id = 0;
};

// What the checks found for one entry; the tick writes it into the row with that id.
struct RowResult {
    int row = -1;
    RowId id = 0;
    QString country;
    QString province;
    QString city;
    QString isp;
    QString delay;
};

// A test run over every row of a proxy table: a launcher thread, a pool of workers that check
// the pending entries, and a one-second tick on the owner's thread that moves the results into
// the table. Needs a running Qt event loop on the thread that owns it.
class TestRun : public QObject {
    Q_OBJECT

public:
    explicit TestRun(ProxyTable &table, QObject *parent = nullptr);
    // Aborts a run in progress and joins every thread.
    ~TestRun() override;

    // Snapshots the rows and starts the run. Returns false, doing nothing, when the table is
    // empty or a run is in progress.
    bool start(const RunConfig &config);
    // Workers take no further entry; each finishes the one it holds; the final tick follows.
    void stop();
    // Ends the transfers in flight and joins every thread before returning.
    void abort();

    bool isTesting() const;

Q_SIGNALS:
    // The progress text of each tick: "测试进度:%d%%", or "测试完成" at 100.
    void progressChanged(const QString &text);
    // True when a run starts, false after its final tick.
    void testingChanged(bool testing);
};

} // namespace korvel

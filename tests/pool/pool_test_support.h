#pragma once

#include "pool/pool_file.h"

#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>

namespace korvel::test {

// Times are in milliseconds, as the pool takes them.
inline constexpr qint64 kSecond = 1000;
inline constexpr qint64 kMinute = 60 * kSecond;
inline constexpr qint64 kHour = 60 * kMinute;
inline constexpr qint64 kDay = 24 * kHour;
// A fixed "now" for histories written with chosen times.
inline constexpr qint64 kNow = 1'750'000'000'000;

// A pool error as a failed expectation shows it: its code and the store's own reason.
inline std::string described(const PoolError &error)
{
    return std::to_string(int(error.code)) + " " + error.detail.toStdString();
}

inline CheckResult resultOf(CheckStatus status, std::optional<int> delayMs = std::nullopt)
{
    CheckResult result;
    result.status = status;
    result.delayMs = delayMs;
    // A working result needs a protocol to have worked over; others keep the default set.
    if (status == CheckStatus::Works)
        result.protocols = { Protocol::Http };
    return result;
}

inline ProxyRecord proxy(const QString &address, const QString &port = QStringLiteral("8080"))
{
    return ProxyRecord(address, port);
}

// A pool in a folder of its own, removed with the fixture.
class PoolFixture : public ::testing::Test {
protected:
    QString path() const { return m_dir.filePath(QStringLiteral("pool.sqlite")); }
    std::unique_ptr<PoolFile> openPool(BackOff backOff = {})
    {
        PoolError error;
        std::unique_ptr<PoolFile> pool = PoolFile::open(path(), &error, backOff);
        EXPECT_TRUE(pool) << described(error);
        return pool;
    }
    QTemporaryDir m_dir;
};

// Raw SQL on a file, for what the pool's interface does not show.
class RawDatabase {
public:
    explicit RawDatabase(const QString &path) { sqlite3_open(path.toUtf8().constData(), &m_db); }
    ~RawDatabase() { sqlite3_close(m_db); }
    // A copy would close the same handle twice.
    RawDatabase(const RawDatabase &) = delete;
    RawDatabase &operator=(const RawDatabase &) = delete;

    // Runs several statements in one string and stops at the first that fails.
    void execute(const char *sql)
    {
        char *message = nullptr;
        const int code = sqlite3_exec(m_db, sql, nullptr, nullptr, &message);
        EXPECT_EQ(code, SQLITE_OK) << (message ? message : "");
        sqlite3_free(message);
    }
    // The first column of the first row, as text.
    QString value(const char *sql)
    {
        sqlite3_stmt *statement = nullptr;
        QString text;
        if (sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr) == SQLITE_OK
            && sqlite3_step(statement) == SQLITE_ROW)
            text = QString::fromUtf8(
                reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
        // The text has been copied by now; SQLite's pointer to it ends with the statement.
        sqlite3_finalize(statement);
        return text;
    }
    // Text that is not a number, including the empty result of a query without rows, gives 0.
    qint64 number(const char *sql) { return value(sql).toLongLong(); }

private:
    sqlite3 *m_db = nullptr;
};

} // namespace korvel::test

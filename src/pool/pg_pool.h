#pragma once

#include "pool/pool_store.h"

#include <QString>

#include <chrono>
#include <memory>

namespace korvel {

// The pool on a PostgreSQL server, shared by checkers and servers on many machines. Each
// check is kept with the vantage it was made from; the back-off and the figures are kept per
// vantage and overall. A checker leases the due proxies it checks (FOR UPDATE SKIP LOCKED, each
// lease with an expiry), so that two checkers of one vantage never check the same proxy in a
// round and one that dies loses only its lease.
class PgPool final : public PoolStore {
public:
    // The schema this build writes; a database of a newer version is refused.
    static constexpr int kSchemaVersion = 2;

    struct Options {
        BackOff backOff;
        PoolAccess access = PoolAccess::ReadWrite;
        QString vantage; // the host name when empty
        // How long leased proxies stay this checker's; past it another takes them.
        std::chrono::milliseconds lease { std::chrono::minutes(5) };
        // The most a round leases at once. A round asks for four times what it has in flight,
        // and for the next once fewer than that many are left to start; this should stay above
        // what a checker may have in flight, or each lease would feed only part of it.
        int leaseBatch = 8192;
    };

    // Connects with libpq's connection string or URI (its PG* variables and .pgpass apply);
    // creates the schema in an empty database and migrates an older one, in one transaction;
    // refuses a newer schema and a database that holds something other than a pool, leaving
    // it untouched, with the reason in *error.
    static std::unique_ptr<PgPool> open(
        const QString &uri, PoolError *error, const Options &options);
    ~PgPool() override;
    PgPool(const PgPool &) = delete;
    PgPool &operator=(const PgPool &) = delete;

    std::optional<AddCounts> addProxies(
        const std::vector<ProxyRecord> &rows, const QString &source, qint64 nowMs) override;
    std::vector<PoolEntry> dueForCheck(qint64 nowMs, int limit) override;
    bool recordChecks(
        const std::vector<std::pair<qint64, CheckResult>> &results, qint64 nowMs) override;
    std::vector<PoolEntry> entries(const PoolQuery &query, qint64 nowMs) override;
    std::vector<PoolEntry> entriesFrom(
        const QString &vantage, const PoolQuery &query, qint64 nowMs) override;
    std::vector<Source> sources() override;
    std::vector<qint64> proxiesOf(const QString &source) override;
    std::optional<qint64> pruneChecks(qint64 nowMs) override;
    std::optional<PoolDump> dump() override;
    bool load(const PoolDump &content) override;
    PoolError lastError() const override;
    PoolProblem lastProblem() const override;
    bool isReadOnly() const override;
    int leaseBatch() const override;
    void renewLeases(qint64 nowMs) override;
    bool lockSources() override;
    void unlockSources() override;
    QStringList vantages() override;
    // A LISTEN on a connection of its own, made again when lost; every write of checks that
    // turns a proxy working or not, or changes what it works over, notifies it on commit.
    std::unique_ptr<PoolChanges> changes() override;

    QString vantage() const;

    class Impl;

private:
    explicit PgPool(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace korvel

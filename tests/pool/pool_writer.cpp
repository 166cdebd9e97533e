// Writes batches into a pool until it is killed: each batch adds its own new proxies in one
// transaction and records a check of each in another, then says "batch N" on standard output.
#include "pool/pool_file.h"

#include <QCoreApplication>
#include <QString>

#include <cstdio>

using namespace korvel;
using namespace Qt::StringLiterals;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 3) {
        std::fprintf(stderr, "usage: pool_writer POOL BATCH\n");
        return 2;
    }
    PoolError error;
    const std::unique_ptr<PoolFile> pool = PoolFile::open(arguments[1], &error);
    if (!pool) {
        std::fprintf(stderr, "pool error %d: %s\n", int(error.code), qPrintable(error.detail));
        return 1;
    }
    const int batch = arguments[2].toInt();
    for (qint64 round = 0;; ++round) {
        std::vector<ProxyRecord> rows;
        for (int i = 0; i < batch; ++i) {
            const qint64 n = round * batch + i;
            rows.emplace_back(
                u"127.%1.%2.%3"_s.arg(n >> 16 & 255).arg(n >> 8 & 255).arg(n & 255), u"8080"_s);
        }
        const qint64 now = 1'700'000'000'000 + round;
        if (!pool->addProxies(rows, u"writer"_s, now))
            return 1;
        std::vector<std::pair<qint64, CheckResult>> results;
        for (const PoolEntry &entry : pool->dueForCheck(now, batch)) {
            CheckResult result;
            result.status = round % 2 ? CheckStatus::Works : CheckStatus::Timeout;
            result.delayMs = int(round % 1000);
            result.location.country = u"中国"_s;
            results.emplace_back(entry.id, result);
        }
        if (!pool->recordChecks(results, now))
            return 1;
        std::printf("batch %lld\n", static_cast<long long>(round));
        std::fflush(stdout);
    }
}

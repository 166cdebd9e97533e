#include "fuzz_targets.h"

#include "pool/pool_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

namespace korvel::fuzz {

namespace {

using namespace Qt::StringLiterals;

constexpr qint64 kNow = 1'750'000'000'000;

// The input as a pool file of its own, without the -wal and -shm of the input before.
QString inputFile(const uint8_t *data, size_t size)
{
    static QTemporaryDir dir;
    if (!dir.isValid())
        std::abort();
    const QString path = dir.filePath(u"pool.sqlite"_s);
    for (const QString &name : { path, path + u"-wal"_s, path + u"-shm"_s })
        QFile::remove(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        std::abort();
    file.write(reinterpret_cast<const char *>(data), qint64(size));
    return path;
}

// What every reader asks of a pool.
void read(PoolFile &pool)
{
    pool.entries({}, kNow);
    PoolQuery query;
    query.minUptime = 0.5;
    query.protocol = Protocol::Socks5;
    query.workingOnly = true;
    pool.entries(query, kNow);
    for (const PoolFile::Source &source : pool.sources())
        pool.proxiesOf(source.location);
}

// What a watch round and serve write.
void write(PoolFile &pool)
{
    ProxyRecord added(u"127.0.0.1"_s, u"8080"_s);
    pool.addProxies({ added }, u"fuzz"_s, kNow);
    std::vector<std::pair<qint64, CheckResult>> results;
    for (const PoolEntry &entry : pool.dueForCheck(kNow, 100)) {
        CheckResult result;
        result.status = entry.id % 2 ? CheckStatus::Works : CheckStatus::Timeout;
        result.delayMs = 10;
        result.location.country = u"中国"_s;
        results.emplace_back(entry.id, result);
    }
    pool.recordChecks(results, kNow);
    pool.pruneChecks(kNow + 8 * 24 * 3600 * 1000LL);
}

} // namespace

// A reader, then a writer, over the bytes as a pool file: each either refuses the file with a
// reason or gets through every call.
int poolFile(const uint8_t *data, size_t size)
{
    const QString path = inputFile(data, size);
    for (const PoolAccess access : { PoolAccess::ReadOnly, PoolAccess::ReadWrite }) {
        PoolError error;
        const std::unique_ptr<PoolFile> pool = PoolFile::open(path, &error, BackOff {}, access);
        if (!pool) {
            if (!error.failed())
                std::abort();
            continue;
        }
        read(*pool);
        if (access == PoolAccess::ReadWrite)
            write(*pool);
    }
    return 0;
}

} // namespace korvel::fuzz

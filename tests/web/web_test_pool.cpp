#include "web_test_pool.h"

#include <QDebug>

#include <memory>

namespace korvel::test {

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kMinuteMs = 60 * 1000;

CheckResult working(int delay, ProtocolSet protocols, Anonymity anonymity, const QString &country)
{
    CheckResult result;
    result.status = CheckStatus::Works;
    result.delayMs = delay;
    result.responseMs = delay * 2;
    result.protocols = protocols;
    result.anonymity = anonymity;
    result.location.country = country;
    return result;
}

CheckResult timedOut(const QString &country)
{
    CheckResult result;
    result.status = CheckStatus::Timeout;
    result.location.country = country;
    return result;
}

std::unique_ptr<PoolFile> opened(const QString &path)
{
    PoolError error;
    std::unique_ptr<PoolFile> pool = PoolFile::open(path, &error);
    if (!pool)
        qFatal(
            "cannot open the test pool: error %d: %s", int(error.code), qPrintable(error.detail));
    return pool;
}

} // namespace

void writeKnownPool(const QString &path, qint64 now)
{
    const std::unique_ptr<PoolFile> pool = opened(path);
    const qint64 start = now - 12 * 60 * kMinuteMs;
    ProxyRecord login(u"127.0.1.5"_s, u"1081"_s);
    ProxyDeclaration declared;
    declared.form = LineForm::Url;
    declared.scheme = u"socks5"_s;
    declared.login = ProxyLogin { u"user"_s, u"secret"_s };
    login.setDeclaration(declared);
    pool->addProxies(
        { ProxyRecord(u"127.0.1.1"_s, u"8080"_s), ProxyRecord(u"127.0.1.2"_s, u"3128"_s),
            ProxyRecord(u"127.0.1.3"_s, u"1080"_s) },
        u"lists/a.txt"_s, start);
    pool->addProxies({ ProxyRecord(u"127.0.1.4"_s, u"8000"_s), login },
        u"https://lists.test/b.txt?key=hidden"_s, start);
    const std::vector<PoolEntry> entries = pool->entries({}, now);
    const auto idOf = [&entries](const QString &address) {
        for (const PoolEntry &entry : entries) {
            if (entry.record.address == address)
                return entry.id;
        }
        return qint64(0);
    };
    const qint64 p1 = idOf(u"127.0.1.1"_s), p2 = idOf(u"127.0.1.2"_s), p3 = idOf(u"127.0.1.3"_s),
                 p5 = idOf(u"127.0.1.5"_s);
    for (int i = 0; i < 10; ++i) {
        std::vector<std::pair<qint64, CheckResult>> round { { p1,
            working(100, { Protocol::Socks5 }, Anonymity::Elite, u"DE"_s) } };
        if (i < 4)
            round.emplace_back(p2,
                i == 0 || i == 3 ? working(300, { Protocol::Http }, Anonymity::Transparent, u"US"_s)
                                 : timedOut(u"US"_s));
        if (i < 3)
            round.emplace_back(p3, timedOut(u"US"_s));
        if (i < 2)
            round.emplace_back(p5,
                working(50, { Protocol::Https, Protocol::Socks5 }, Anonymity::Anonymous, u"FR"_s));
        pool->recordChecks(round, start + i * 60 * kMinuteMs);
    }
}

void writeLargePool(const QString &path, int count, qint64 now)
{
    const std::unique_ptr<PoolFile> pool = opened(path);
    std::vector<ProxyRecord> rows;
    rows.reserve(size_t(count));
    for (int n = 0; n < count; ++n)
        rows.emplace_back(
            u"127.%1.%2.%3"_s.arg(n >> 16 & 255).arg(n >> 8 & 255).arg(n & 255), u"8080"_s);
    pool->addProxies(rows, u"lists/large.txt"_s, now - 60 * kMinuteMs);
    std::vector<std::pair<qint64, CheckResult>> results;
    const std::vector<PoolEntry> due = pool->dueForCheck(now, count);
    for (size_t i = 0; i < due.size(); i += 3)
        results.emplace_back(
            due[i].id, working(int(i % 6000), { Protocol::Http }, Anonymity::Unknown, u"NL"_s));
    pool->recordChecks(results, now - 30 * kMinuteMs);
}

} // namespace korvel::test

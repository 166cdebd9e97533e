#include "lists/run_statistics.h"

#include <gtest/gtest.h>

using namespace korvel;
using namespace Qt::StringLiterals;

namespace {

ProxyRecord recordWith(CheckStatus status, std::optional<int> delayMs = {}, QString country = {},
    ProtocolSet protocols = {}, Anonymity anonymity = Anonymity::Unknown)
{
    ProxyRecord record(u"127.0.0.1"_s, u"8080"_s);
    CheckResult result;
    result.status = status;
    result.delayMs = delayMs;
    result.location.country = std::move(country);
    result.protocols = protocols;
    result.anonymity = anonymity;
    if (status != CheckStatus::NotChecked)
        record.setResult(result);
    return record;
}

TEST(DelayBuckets, EveryDelayFallsInTheBucketWhoseFloorItReaches)
{
    const std::pair<int, int> cases[] = { { 0, 0 }, { 49, 0 }, { 50, 1 }, { 199, 2 }, { 200, 3 },
        { 4999, 7 }, { 5000, 8 }, { 600000, 8 }, { -1, 0 } };
    for (const auto &[delay, bucket] : cases)
        EXPECT_EQ(delayBucketOf(delay), bucket) << delay;
    EXPECT_EQ(delayBucketLabel(0), u"0–50 ms"_s);
    EXPECT_EQ(delayBucketLabel(kDelayBucketCount - 1), u"≥5000 ms"_s);
}

// Only working rows (and an archive's delays) feed the protocols, anonymity, countries and
// delays; every row counts for its status.
TEST(RunStatistics, WorkingRowsFeedTheFiguresAndEveryRowItsStatus)
{
    StatisticsCounter counter;
    const ProtocolSet httpSocks { Protocol::Http, Protocol::Socks5 };
    counter.add(recordWith(CheckStatus::Works, 10, u"中国"_s, httpSocks, Anonymity::Elite));
    counter.add(
        recordWith(CheckStatus::Works, 120, u"中国"_s, { Protocol::Http }, Anonymity::Transparent));
    counter.add(recordWith(CheckStatus::Answered, 60, u"美国"_s));
    counter.add(recordWith(CheckStatus::Timeout, {}, u"日本"_s));
    counter.add(recordWith(CheckStatus::BadGateway, 30, u"日本"_s, { Protocol::Http }));
    counter.add(recordWith(CheckStatus::NotChecked));
    const RunStatistics stats = counter.result();

    EXPECT_EQ(stats.rows, 6);
    EXPECT_EQ(stats.works, 3);
    EXPECT_EQ(stats.status(CheckStatus::Works), 2);
    EXPECT_EQ(stats.status(CheckStatus::Timeout), 1);
    EXPECT_EQ(stats.status(CheckStatus::NotChecked), 1);
    EXPECT_EQ(stats.protocols[size_t(Protocol::Http)], 2);
    EXPECT_EQ(stats.protocols[size_t(Protocol::Socks5)], 1);
    EXPECT_EQ(stats.protocols[size_t(Protocol::Https)], 0);
    EXPECT_EQ(stats.anonymity[size_t(Anonymity::Elite)], 1);
    EXPECT_EQ(stats.anonymity[size_t(Anonymity::Unknown)], 1);
    const std::vector<std::pair<QString, int>> countries { { u"中国"_s, 2 }, { u"美国"_s, 1 } };
    EXPECT_EQ(stats.countries, countries);
    std::array<int, kDelayBucketCount> delays {};
    delays[0] = 1;
    delays[1] = 1;
    delays[2] = 1;
    EXPECT_EQ(stats.delays, delays);
}

TEST(RunStatistics, TheTopCountriesAreTheTenWithMostWorkingRowsTiesByName)
{
    StatisticsCounter counter;
    for (int country = 0; country < 12; ++country) {
        for (int i = 0; i <= country % 3; ++i)
            counter.add(
                recordWith(CheckStatus::Works, 5, u"C%1"_s.arg(country, 2, 10, QChar(u'0'))));
    }
    const RunStatistics stats = counter.result();
    ASSERT_EQ(stats.countries.size(), size_t(kTopCountryCount));
    EXPECT_EQ(stats.countries.front(), std::pair(u"C02"_s, 3));
    EXPECT_EQ(stats.countries[4], std::pair(u"C01"_s, 2));
    EXPECT_EQ(stats.countries.back(), std::pair(u"C03"_s, 1));
}

} // namespace

#include "sample_database.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace korvel {

void PrintTo(const Location &location, std::ostream *os)
{
    *os << '{' << location.country.toStdString() << '/' << location.province.toStdString() << '/'
        << location.city.toStdString() << '/' << location.isp.toStdString() << '}';
}

namespace {

using test::DatabaseFiles;

struct Case {
    const char *address;
    std::optional<Location> expected;
};

// First and last address of each range, and the neighbours just outside.
const Case kCases[] = {
    { "202.96.128.86", test::kGuangzhou },
    { "202.96.128.0", test::kGuangzhou },
    { "202.96.191.255", test::kGuangzhou },
    { "202.96.127.255", std::nullopt },
    { "202.96.192.0", std::nullopt },
    { "10.0.0.0", test::kLan },
    { "10.1.1.255", test::kLan },
    { "10.1.2.0", test::kLanOffice },
    { "10.1.2.255", test::kLanOffice },
    { "10.1.3.0", test::kLan },
    { "10.255.255.255", test::kLan },
    { "9.255.255.255", std::nullopt },
    { "11.0.0.0", std::nullopt },
    { "127.0.0.1", test::kLoopback },
    { "255.255.255.255", test::kBroadcast },
    { "255.255.255.254", std::nullopt },
    { "0.0.0.0", std::nullopt },
    { "::ffff:202.96.128.86", test::kGuangzhou },
    { "::1", test::kLoopback },
    { "::2", std::nullopt },
    { "::", std::nullopt },
    { "2001:db8::", test::kDocumentation },
    { "2001:db8:0:ffff:ffff:ffff:ffff:ffff", test::kDocumentation },
    { "2001:db8:1::", test::kDocumentationLab },
    { "2001:db8:1:ffff:ffff:ffff:ffff:ffff", test::kDocumentationLab },
    { "2001:db8:2::", test::kDocumentation },
    { "2001:db8:ffff:ffff:ffff:ffff:ffff:ffff", test::kDocumentation },
    { "2001:db7:ffff:ffff:ffff:ffff:ffff:ffff", std::nullopt },
    { "2001:db9::", std::nullopt },
    { "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", std::nullopt },
    // An IPv4 address in IPv6 space outside the mapped range is a different address.
    { "::202.96.128.86", std::nullopt },
    { "", std::nullopt },
    { "not an address", std::nullopt },
};

class LocationDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LocationError error;
        m_database = m_files.open(test::sampleWriter().build().bytes, &error);
        ASSERT_TRUE(m_database) << int(error.fault);
    }

    DatabaseFiles m_files;
    std::shared_ptr<const LocationDatabase> m_database;
};

TEST_F(LocationDatabaseTest, FindsKnownRangesAndNothingElse)
{
    for (const Case &c : kCases) {
        EXPECT_EQ(m_database->lookup(QString::fromLatin1(c.address)), c.expected) << c.address;
    }
}

TEST_F(LocationDatabaseTest, SameAnswerFromManyThreadsAtOnce)
{
    constexpr int kThreads = 16;
    constexpr int kRounds = 2000;
    std::atomic<int> wrong = 0;
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([database = m_database, &wrong, t] {
            for (int round = 0; round < kRounds; ++round) {
                const Case &c = kCases[(round + t) % std::size(kCases)];
                if (database->lookup(QString::fromLatin1(c.address)) != c.expected)
                    ++wrong;
            }
        });
    }
    threads.clear();
    EXPECT_EQ(wrong, 0);
}

TEST_F(LocationDatabaseTest, OutlivesItsOpenerWhileShared)
{
    std::shared_ptr<const LocationDatabase> kept = m_database;
    m_database.reset();
    EXPECT_EQ(kept->lookup(u"10.1.2.3"_s), test::kLanOffice);
}

TEST_F(LocationDatabaseTest, ANameIsNeverResolvedHere)
{
    EXPECT_EQ(m_database->lookup(u"localhost"_s), std::nullopt);
    EXPECT_EQ(m_database->lookup(u"127.0.0.1"_s), test::kLoopback);
}

TEST(LocationDatabaseLayout, LanguageOffsetAndFieldOrderChooseTheColumns)
{
    test::IpdbWriter writer;
    writer.setFields({ u"isp_domain"_s, u"city_name"_s, u"region_name"_s, u"country_name"_s });
    writer.add(u"1.0.0.0/24"_s,
        { u"x"_s, u"x"_s, u"x"_s, u"x"_s, u"ISP"_s, u"City"_s, u"Region"_s, u"Country"_s });
    DatabaseFiles files;
    LocationError error;
    const auto database = files.open(
        writer
            .build([](QJsonObject &header) {
                header[u"languages"_s] = QJsonObject { { u"EN"_s, 0 }, { u"CN"_s, 4 } };
            })
            .bytes,
        &error);
    ASSERT_TRUE(database) << int(error.fault);
    EXPECT_EQ(database->lookup(u"1.0.0.1"_s),
        (Location { u"Country"_s, u"Region"_s, u"City"_s, u"ISP"_s }));
}

TEST(LocationDatabaseLayout, OneIpVersionOnly)
{
    DatabaseFiles files;
    const auto v4Only = files.open(
        test::sampleWriter().build([](QJsonObject &header) { header[u"ip_version"_s] = 1; }).bytes);
    ASSERT_TRUE(v4Only);
    EXPECT_EQ(v4Only->lookup(u"10.0.0.1"_s), test::kLan);
    EXPECT_EQ(v4Only->lookup(u"2001:db8::1"_s), std::nullopt);

    const auto v6Only = files.open(
        test::sampleWriter().build([](QJsonObject &header) { header[u"ip_version"_s] = 2; }).bytes);
    ASSERT_TRUE(v6Only);
    EXPECT_EQ(v6Only->lookup(u"10.0.0.1"_s), std::nullopt);
    EXPECT_EQ(v6Only->lookup(u"2001:db8::1"_s), test::kDocumentation);
}

} // namespace
} // namespace korvel

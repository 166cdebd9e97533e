/*
 * Looks up public addresses in the location database found on the machine, and checks which path
 * is chosen for it. The suite opens the file once into a shared static handle, and the lookup
 * tests read through it or skip while it is null. The path test stands outside the fixture, so it
 * runs whether or not a database is there.
 */
#include "location/location_database.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace korvel {
namespace {

// The database that scripts/setup fetches; these checks read the file and send nothing.
class RealDatabaseTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const QString path = defaultDatabasePath();
        // A missing file leaves the handle null and the tests skip, but a file that is there and
        // does not open fails the suite.
        if (!QFileInfo(path).isFile())
            return;
        LocationError error;
        s_database = LocationDatabase::open(path, &error);
        ASSERT_TRUE(s_database) << int(error.fault) << " " << error.detail.toStdString();
    }

    static void TearDownTestSuite() { s_database.reset(); }

    void SetUp() override
    {
        if (!s_database)
            GTEST_SKIP() << "no location database; scripts/setup places it";
    }

    static std::shared_ptr<const LocationDatabase> s_database;
};

std::shared_ptr<const LocationDatabase> RealDatabaseTest::s_database;

bool hasChinese(const QString &text)
{
    // One character of the CJK Unified Ideographs block is enough; an empty text gives false.
    return std::any_of(text.cbegin(), text.cend(),
        [](QChar c) { return c.unicode() >= 0x4e00 && c.unicode() <= 0x9fff; });
}

TEST_F(RealDatabaseTest, GuangzhouTelecom)
{
    const std::optional<Location> location = s_database->lookup(u"202.96.128.86"_s);
    ASSERT_TRUE(location);
    EXPECT_EQ(location->country, u"中国"_s);
    EXPECT_EQ(location->province, u"广东"_s);
    EXPECT_EQ(location->city, u"广州"_s);
    EXPECT_EQ(location->isp, u"电信"_s);
}

TEST_F(RealDatabaseTest, WellKnownAddressesHaveChineseCountryNames)
{
    for (const char *address : { "8.8.8.8", "1.1.1.1", "114.114.114.114", "9.9.9.9", "223.5.5.5",
             "2001:4860:4860::8888", "240e::1" }) {
        const std::optional<Location> location = s_database->lookup(QString::fromLatin1(address));
        ASSERT_TRUE(location) << address;
        EXPECT_TRUE(hasChinese(location->country))
            << address << ": " << location->country.toStdString();
    }
}

// A copy in the user's or the system's data folders is found before the one in the source tree.
TEST(DefaultDatabasePath, PrefersAnInstalledCopy)
{
    QTemporaryDir dataHome;
    ASSERT_TRUE(QDir(dataHome.path()).mkpath(u"korvel"_s));
    const QString installed = dataHome.filePath(u"korvel/qqwry.ipdb"_s);
    QFile file(installed);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    // Unset and set-but-empty are told apart, so that the variable can be put back exactly as it
    // was.
    const bool wasSet = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome.path()));
    const QString found = defaultDatabasePath();
    if (wasSet)
        qputenv("XDG_DATA_HOME", saved);
    else
        qunsetenv("XDG_DATA_HOME");
    // The environment is restored before this check, so a failure here leaves nothing changed for
    // later tests.
    EXPECT_EQ(found, QDir::cleanPath(installed));
    EXPECT_TRUE(defaultDatabasePath().endsWith(u"/qqwry.ipdb"_s));
}

} // namespace
} // namespace korvel

#include "settings/settings_store.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace korvel;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

class SettingsStoreTest : public ::testing::Test {
protected:
    QString path() const { return dir.filePath(u"Korvel.conf"_s); }

    QTemporaryDir dir;
};

TEST_F(SettingsStoreTest, DefaultsWhenNothingIsStored)
{
    const SettingsStore store(path());
    EXPECT_EQ(store.threadNumber(), 10);
    EXPECT_EQ(store.timeOut(), 3);
    EXPECT_EQ(store.lookupHost(), QString());
    EXPECT_FALSE(store.locationDatabase().isEmpty());
    // Without a test server or URL a run asks for a page that exists.
    EXPECT_TRUE(store.testServer().isEmpty());
    EXPECT_TRUE(store.testUrl().isEmpty());
    EXPECT_EQ(effectiveTestUrl(store.runConfig()), u"http://www.example.com/"_s);
    EXPECT_EQ(store.httpsTestServer(), u"www.example.com:443"_s);
    EXPECT_EQ(store.protocols(), ProtocolSet::all());
    EXPECT_TRUE(store.helpUrl().endsWith(u"/Software/248.html"_s));
    const RunConfig config = store.runConfig();
    EXPECT_EQ(config.threadCount, 10);
    EXPECT_EQ(config.timeout, 3s);
    // TLS proxies are verified against the system's store.
    EXPECT_TRUE(config.proxyCaFile.isEmpty());
    EXPECT_FALSE(config.insecureProxy);
    // Reading writes nothing.
    EXPECT_FALSE(QFile::exists(path()));
}

TEST_F(SettingsStoreTest, StoredValuesAreShownAsStoredAndUsedInRange)
{
    struct Case {
        const char *threads;
        const char *timeOut;
        qint64 shownThreads, shownTimeOut;
        int usedThreads;
        std::chrono::milliseconds usedTimeOut;
    } cases[] = {
        { "1", "60", 1, 60, 1, 60s },
        { "1000", "1", 1000, 1, 1000, 1s },
        { "0", "0", 0, 0, 1, 1s },
        { "5000", "600", 5000, 600, 1000, 60s },
        { "-3", "-1", -3, -1, 1, 1s },
        { "many", "", 10, 3, 10, 3s },
    };
    for (const Case &c : cases) {
        {
            QSettings raw(path(), QSettings::IniFormat);
            raw.setValue(u"SETTING/ThreadNumber"_s, QString::fromLatin1(c.threads));
            raw.setValue(u"SETTING/TimeOut"_s, QString::fromLatin1(c.timeOut));
        }
        const SettingsStore store(path());
        EXPECT_EQ(store.threadNumber(), c.shownThreads) << c.threads;
        EXPECT_EQ(store.timeOut(), c.shownTimeOut) << c.timeOut;
        EXPECT_EQ(store.runConfig().threadCount, c.usedThreads) << c.threads;
        EXPECT_EQ(store.runConfig().timeout, c.usedTimeOut) << c.timeOut;
    }
}

TEST_F(SettingsStoreTest, WritesLandInTheSettingSection)
{
    {
        SettingsStore store(path());
        store.setThreadNumber(200);
        store.setTimeOut(7);
    }
    QSettings raw(path(), QSettings::IniFormat);
    EXPECT_EQ(raw.value(u"SETTING/ThreadNumber"_s).toInt(), 200);
    EXPECT_EQ(raw.value(u"SETTING/TimeOut"_s).toInt(), 7);
    raw.setValue(u"SERVER/LookupHost"_s, u"lookup.example:8080"_s);
    raw.setValue(u"SERVER/LocationDatabase"_s, u"/opt/geo.ipdb"_s);
    raw.sync();
    const RunConfig config = SettingsStore(path()).runConfig();
    EXPECT_EQ(config.threadCount, 200);
    EXPECT_EQ(config.lookupHost, u"lookup.example:8080"_s);
    EXPECT_EQ(config.locationDatabase, u"/opt/geo.ipdb"_s);
}

TEST_F(SettingsStoreTest, TheTlsProxyChoicesAreKeptAndUsedByRuns)
{
    {
        SettingsStore store(path());
        store.setProxyCaFile(u"/etc/korvel/proxies.pem"_s);
        store.setInsecureProxy(true);
    }
    {
        QSettings raw(path(), QSettings::IniFormat);
        EXPECT_EQ(raw.value(u"SERVER/ProxyCaFile"_s).toString(), u"/etc/korvel/proxies.pem"_s);
        EXPECT_TRUE(raw.value(u"SETTING/InsecureProxy"_s).toBool());
    }
    SettingsStore store(path());
    EXPECT_EQ(store.proxyCaFile(), u"/etc/korvel/proxies.pem"_s);
    EXPECT_TRUE(store.insecureProxy());
    RunConfig config = store.runConfig();
    EXPECT_EQ(config.proxyCaFile, u"/etc/korvel/proxies.pem"_s);
    EXPECT_TRUE(config.insecureProxy);

    // Empty goes back to the system's store.
    store.setProxyCaFile(QString());
    store.setInsecureProxy(false);
    config = SettingsStore(path()).runConfig();
    EXPECT_TRUE(config.proxyCaFile.isEmpty());
    EXPECT_FALSE(config.insecureProxy);
    EXPECT_FALSE(QSettings(path(), QSettings::IniFormat).contains(u"SERVER/ProxyCaFile"_s));
}

} // namespace

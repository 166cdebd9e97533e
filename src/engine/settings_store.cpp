#include "engine/settings_store.h"

#include "location/location_database.h"

#include <algorithm>

namespace korvel {

namespace {

const QString kThreadNumber = QStringLiteral("SETTING/ThreadNumber");
const QString kTimeOut = QStringLiteral("SETTING/TimeOut");
const QString kTestServer = QStringLiteral("SERVER/TestServer");
const QString kLookupHost = QStringLiteral("SERVER/LookupHost");
const QString kLocationDatabase = QStringLiteral("SERVER/LocationDatabase");
const QString kHelpUrl = QStringLiteral("SERVER/HelpUrl");

constexpr qint64 kDefaultThreads = 10;
// Counted in whole seconds, since runConfig() wraps the number in std::chrono::seconds.
constexpr qint64 kDefaultTimeOut = 3;

} // namespace

SettingsStore::SettingsStore()
    : m_settings(std::make_unique<QSettings>(QStringLiteral("Halvane"), QStringLiteral("Korvel")))
{
}

SettingsStore::SettingsStore(const QString &iniPath)
    : m_settings(std::make_unique<QSettings>(iniPath, QSettings::IniFormat))
{
}

qint64 SettingsStore::number(const QString &key, qint64 fallback) const
{
    bool ok = false;
    // An absent key gives an invalid QVariant, which fails to convert just as the text "abc" does,
    // so both end in the fallback. A stored 0 or negative number converts and is returned
    // unchanged.
    const qint64 value = m_settings->value(key).toLongLong(&ok);
    return ok ? value : fallback;
}

QString SettingsStore::text(const QString &key, const QString &fallback) const
{
    // A key stored with empty text counts as present: the empty string is returned, not the
    // fallback.
    return m_settings->contains(key) ? m_settings->value(key).toString() : fallback;
}

qint64 SettingsStore::threadNumber() const
{
    return number(kThreadNumber, kDefaultThreads);
}

qint64 SettingsStore::timeOut() const
{
    return number(kTimeOut, kDefaultTimeOut);
}

void SettingsStore::setThreadNumber(quint32 value)
{
    m_settings->setValue(kThreadNumber, value);
    m_settings->sync();
}

void SettingsStore::setTimeOut(quint32 value)
{
    m_settings->setValue(kTimeOut, value);
    m_settings->sync();
}

QString SettingsStore::testServer() const
{
    return text(kTestServer, QStringLiteral("www.example.com"));
}

QString SettingsStore::lookupHost() const
{
    return text(kLookupHost, QString());
}

QString SettingsStore::locationDatabase() const
{
    return text(kLocationDatabase, defaultDatabasePath());
}

QString SettingsStore::helpUrl() const
{
    return text(kHelpUrl, QStringLiteral("http://www.halvane.com/Software/248.html"));
}

RunConfig SettingsStore::runConfig() const
{
    RunConfig config;
    config.threadCount = int(std::clamp<qint64>(threadNumber(), kMinThreads, kMaxThreads));
    // A time-out of 0 would mean "no limit" to the transfer library, so it is kept in range too.
    config.timeout = std::chrono::seconds(std::clamp<qint64>(timeOut(), kMinTimeOut, kMaxTimeOut));
    config.testServer = testServer();
    config.lookupHost = lookupHost();
    config.locationDatabase = locationDatabase();
    return config;
}

} // namespace korvel

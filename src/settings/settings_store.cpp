#include "settings/settings_store.h"

#include "location/location_database.h"
#include "settings/target_settings.h"

#include <algorithm>

namespace korvel {

namespace {

const QString kThreadNumber = QStringLiteral("SETTING/ThreadNumber");
const QString kTimeOut = QStringLiteral("SETTING/TimeOut");
const QString kTestServer = QStringLiteral("SERVER/TestServer");
const QString kLookupHost = QStringLiteral("SERVER/LookupHost");
const QString kLocationDatabase = QStringLiteral("SERVER/LocationDatabase");
const QString kHelpUrl = QStringLiteral("SERVER/HelpUrl");
const QString kTestUrl = QStringLiteral("SERVER/TestUrl");
const QString kHttpsTestServer = QStringLiteral("SERVER/HttpsTestServer");
const QString kCaFile = QStringLiteral("SERVER/CaFile");
const QString kProxyCaFile = QStringLiteral("SERVER/ProxyCaFile");
const QString kInsecureProxy = QStringLiteral("SETTING/InsecureProxy");
const QString kProtocols = QStringLiteral("SETTING/Protocols");
const QString kJudgeUrl = QStringLiteral("SERVER/JudgeUrl");
const QString kTestPageText = QStringLiteral("SERVER/TestPageText");
const QString kLanguage = QStringLiteral("SETTING/Language");
const QString kRecheckMinutes = QStringLiteral("SETTING/RecheckMinutes");

constexpr qint64 kDefaultThreads = 10;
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
    const qint64 value = m_settings->value(key).toLongLong(&ok);
    return ok ? value : fallback;
}

QString SettingsStore::text(const QString &key, const QString &fallback) const
{
    return m_settings->contains(key) ? m_settings->value(key).toString() : fallback;
}

void SettingsStore::setText(const QString &key, const QString &value, bool emptyIsDefault)
{
    if (emptyIsDefault && value.isEmpty())
        m_settings->remove(key);
    else
        m_settings->setValue(key, value);
    m_settings->sync();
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
    return text(kTestServer, QString());
}

QString SettingsStore::testUrl() const
{
    return text(kTestUrl, QString());
}

QString SettingsStore::httpsTestServer() const
{
    return text(kHttpsTestServer, RunConfig().httpsTestServer);
}

void SettingsStore::setTestUrl(const QString &url)
{
    setText(kTestUrl, url);
}

void SettingsStore::setHttpsTestServer(const QString &server)
{
    setText(kHttpsTestServer, server, true);
}

QString SettingsStore::caFile() const
{
    return text(kCaFile, QString());
}

QString SettingsStore::proxyCaFile() const
{
    return text(kProxyCaFile, QString());
}

void SettingsStore::setProxyCaFile(const QString &path)
{
    setText(kProxyCaFile, path, true);
}

bool SettingsStore::insecureProxy() const
{
    return m_settings->value(kInsecureProxy, false).toBool();
}

void SettingsStore::setInsecureProxy(bool insecure)
{
    m_settings->setValue(kInsecureProxy, insecure);
    m_settings->sync();
}

QString SettingsStore::judgeUrl() const
{
    return text(kJudgeUrl, QString());
}

void SettingsStore::setJudgeUrl(const QString &url)
{
    m_settings->setValue(kJudgeUrl, url);
    m_settings->sync();
}

QString SettingsStore::testPageText() const
{
    return text(kTestPageText, QString());
}

ProtocolSet SettingsStore::protocols() const
{
    if (!m_settings->contains(kProtocols))
        return ProtocolSet::all();
    ProtocolSet set;
    for (const QString &name : m_settings->value(kProtocols).toString().split(u',')) {
        if (const std::optional<Protocol> protocol = protocolFromName(name.trimmed()))
            set.insert(*protocol);
    }
    // Nothing to try would make every check fail: an unreadable value means the default.
    return set.isEmpty() ? ProtocolSet::all() : set;
}

void SettingsStore::setProtocols(ProtocolSet protocols)
{
    m_settings->setValue(kProtocols, protocolNames(protocols));
    m_settings->sync();
}

QString SettingsStore::lookupHost() const
{
    return text(kLookupHost, QString());
}

QString SettingsStore::locationDatabase() const
{
    return text(kLocationDatabase, defaultDatabasePath());
}

void SettingsStore::setLookupHost(const QString &host)
{
    setText(kLookupHost, host);
}

void SettingsStore::setLocationDatabase(const QString &path)
{
    setText(kLocationDatabase, path, true);
}

QString SettingsStore::helpUrl() const
{
    return text(kHelpUrl, QStringLiteral("http://www.halvane.com/Software/248.html"));
}

QString SettingsStore::language() const
{
    return text(kLanguage, QString());
}

bool SettingsStore::speaksEnglish(QLocale::Language system) const
{
    const QString chosen = language();
    return chosen == u"en" || (chosen.isEmpty() && system != QLocale::Chinese);
}

void SettingsStore::setLanguage(const QString &language)
{
    setText(kLanguage, language);
}

std::chrono::minutes SettingsStore::recheckPeriod() const
{
    return std::chrono::minutes(std::clamp<qint64>(number(kRecheckMinutes, 10), 1, 1440));
}

RunConfig SettingsStore::runConfig() const
{
    RunConfig config;
    config.threadCount = int(std::clamp<qint64>(threadNumber(), kMinThreads, kMaxThreads));
    // A time-out of 0 would mean "no limit" to the transfer library, so it is kept in range too.
    config.timeout = std::chrono::seconds(std::clamp<qint64>(timeOut(), kMinTimeOut, kMaxTimeOut));
    config.testServer = testServer();
    config.testUrl = testUrl();
    config.httpsTestServer = httpsTestServer();
    config.caFile = caFile();
    config.proxyCaFile = proxyCaFile();
    config.insecureProxy = insecureProxy();
    config.protocols = protocols();
    config.judgeUrl = judgeUrl();
    config.testPageText = testPageText();
    config.lookupHost = lookupHost();
    config.locationDatabase = locationDatabase();
    config.targets = readTargets(*m_settings);
    return config;
}

} // namespace korvel

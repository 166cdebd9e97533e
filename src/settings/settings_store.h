#pragma once

#include "engine/run_config.h"

#include <QLocale>
#include <QSettings>
#include <QString>

#include <chrono>

#include <memory>

namespace korvel {

// The per-user settings: "SETTING" holds the choices of the settings dialog, "SERVER" the outside
// addresses, some of which the dialog edits too. Reading never writes.
class SettingsStore {
public:
    static constexpr int kMinThreads = 1;
    static constexpr int kMaxThreads = 1000;
    static constexpr int kMinTimeOut = 1;
    static constexpr int kMaxTimeOut = 60;

    // The user's own store, QSettings("Halvane", "Korvel").
    SettingsStore();
    // An INI file at the given path, for tests and for one-off front ends.
    explicit SettingsStore(const QString &iniPath);

    // As stored, also when out of range (the dialog shows them so); the default when absent
    // or not a number.
    qint64 threadNumber() const;
    qint64 timeOut() const;
    void setThreadNumber(quint32 value);
    void setTimeOut(quint32 value);

    // Empty when not set: the run then asks for the default test URL.
    QString testServer() const;
    // A whole http URL for the test page; empty: see effectiveTestUrl().
    QString testUrl() const;
    QString httpsTestServer() const;
    void setTestUrl(const QString &url);
    // Empty restores the default.
    void setHttpsTestServer(const QString &server);
    QString caFile() const;
    // Certificates a TLS proxy's must chain to; empty, the default: the system's store.
    QString proxyCaFile() const;
    void setProxyCaFile(const QString &path);
    // A TLS proxy's certificate is taken unverified; false by default.
    bool insecureProxy() const;
    void setInsecureProxy(bool insecure);
    // Empty, the default: no judge.
    QString judgeUrl() const;
    void setJudgeUrl(const QString &url);
    QString testPageText() const;
    // Stored as "http,https,socks4,socks5"; all four when absent or naming none.
    ProtocolSet protocols() const;
    void setProtocols(ProtocolSet protocols);
    // Empty, the default, selects the offline database named by locationDatabase().
    QString lookupHost() const;
    QString locationDatabase() const;
    void setLookupHost(const QString &host);
    // Empty restores the default.
    void setLocationDatabase(const QString &path);
    QString helpUrl() const;
    // The interface's language: "zh_CN", "en", or empty to follow the system's.
    QString language() const;
    // English when the settings say so, or when they name no language and the system's is not
    // Chinese: a C or POSIX locale (LANG=C.UTF-8 in a container or a service) names none, and
    // English is what such a system speaks. The window and the pool's page both follow it.
    bool speaksEnglish(QLocale::Language system) const;
    void setLanguage(const QString &language);
    // How often the timed recheck checks the rows again: 1 to 1440 minutes, 10 by default.
    std::chrono::minutes recheckPeriod() const;

    // The stored values brought into their ranges, as a run uses them.
    RunConfig runConfig() const;

    QSettings &settings() { return *m_settings; }

private:
    qint64 number(const QString &key, qint64 fallback) const;
    QString text(const QString &key, const QString &fallback) const;
    // Writes value, or removes the key when value is empty and the key has a default.
    void setText(const QString &key, const QString &value, bool emptyIsDefault = false);

    std::unique_ptr<QSettings> m_settings;
};

} // namespace korvel

#pragma once

// Debian's proxy daemons, each started by a test as its own instance on a free port of 127.0.0.1
// from a configuration generated into a temporary directory; nothing of the system's own
// configuration or state is used. Every instance talks to loopback addresses only, and is
// stopped and waited for when destroyed.

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QProcess;
class QTemporaryDir;

namespace korvel::test {

// A user name and password; an empty user means no login.
struct Login {
    QString user;
    QString password;
    bool empty() const { return user.isEmpty(); }
};

class ProxyDaemon {
public:
    virtual ~ProxyDaemon();
    ProxyDaemon(const ProxyDaemon &) = delete;
    ProxyDaemon &operator=(const ProxyDaemon &) = delete;

    // False when the program is missing: a test skips then, with error() as the reason.
    bool installed() const { return m_installed; }
    // True once the daemon accepts connections.
    bool ok() const { return m_process != nullptr; }
    // Why the daemon is not running, with the end of what it wrote.
    const QString &error() const { return m_error; }
    int port() const { return m_port; }
    QString portText() const { return QString::number(m_port); }
    QString hostPort() const;

protected:
    explicit ProxyDaemon(QString program);
    // Called for each attempt with a fresh directory and port: writes the configuration and
    // returns the arguments, or sets m_error and returns nothing.
    virtual std::optional<QStringList> prepare(const QTemporaryDir &dir, int port) = 0;
    // The file that explains a failed start, beside the daemon's standard error.
    virtual QString logFile() const { return {}; }
    // Tries a few free ports (another process may take one between choosing and binding it).
    void start();

    QString m_error;

private:
    bool launch();
    void terminate();

    QString m_program;
    bool m_installed = false;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_process;
    int m_port = 0;
};

// squid 5 with no disk cache, loopback DNS and no pinger. Allows CONNECT to 443 and to
// connectPort; with a login, every request needs it (basic authentication).
class Squid : public ProxyDaemon {
public:
    // extraConfig: further squid.conf lines (forwarded_for, via, tcp_outgoing_address, …).
    explicit Squid(int connectPort = 0, Login login = {}, QString extraConfig = {});

private:
    std::optional<QStringList> prepare(const QTemporaryDir &dir, int port) override;
    QString logFile() const override;

    int m_connectPort;
    Login m_login;
    QString m_extraConfig;
};

// Privoxy with no actions or filters: it only forwards.
class Privoxy : public ProxyDaemon {
public:
    Privoxy();

private:
    std::optional<QStringList> prepare(const QTemporaryDir &dir, int port) override;
    QString logFile() const override;
};

// microsocks, a SOCKS5 server; with a login, every client must give it.
class Microsocks : public ProxyDaemon {
public:
    explicit Microsocks(Login login = {});

private:
    std::optional<QStringList> prepare(const QTemporaryDir &dir, int port) override;

    Login m_login;
};

// danted for SOCKS4 and SOCKS5 with no authentication. Dante 1.4 does not take SOCKS4a requests
// (it reads the 0.0.0.x address as the destination and refuses it).
class Dante : public ProxyDaemon {
public:
    Dante();

private:
    std::optional<QStringList> prepare(const QTemporaryDir &dir, int port) override;
    QString logFile() const override;
};

} // namespace korvel::test

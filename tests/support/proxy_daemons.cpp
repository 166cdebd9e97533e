/*
 * Runs real proxy programs as child processes on loopback for tests. A subclass constructor calls
 * start(), which repeats launch() for a few attempts; each attempt takes a fresh temporary
 * directory and port, has the subclass's prepare() write its configuration there and return the
 * arguments, then waits until that very process listens on the port. A failure leaves its reason
 * in m_error, and terminate() drops the process and directory before the next attempt. Because
 * launch() matches the listening socket to the child's process id, every daemon has to stay in the
 * foreground.
 */
#include "proxy_daemons.h"

#include "local_servers.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace korvel::test {

namespace {

using Clock = std::chrono::steady_clock;

// Each attempt asks freePort() again, so a port that somebody else takes between the probe and the
// daemon's bind costs one attempt, not the test.
constexpr int kAttempts = 3;
// Counted per attempt: three daemons that start but never listen take about 45 s of polling.
constexpr auto kStartLimit = 15s;
// Spent up to twice in terminate(), once after the polite request and once after the kill, so
// stopping can take 10 s.
constexpr int kStopMs = 5000;

bool writeFile(const QString &path, const QString &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) >= 0;
}

// The end of a log for an error message; empty when the file cannot be opened, so a daemon that
// wrote none still gets its message.
QString tail(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    constexpr qint64 kBytes = 1500;
    // A 4000-byte file is read from offset 2500; for a 200-byte one the difference is -1300, and
    // the clamp reads it from the start.
    file.seek(std::max<qint64>(0, file.size() - kBytes));
    return QString::fromUtf8(file.readAll()).trimmed();
}

// The daemons that drop their privileges need a user that exists when started as root.
struct Account {
    QString name;
    uid_t uid = 0;
    gid_t gid = 0;
};

std::optional<Account> account(const char *name)
{
    const passwd *entry = ::getpwnam(name);
    if (!entry)
        return std::nullopt;
    // Copied out at once, since getpwnam returns static storage that a later call may overwrite.
    return Account { QString::fromLocal8Bit(name), entry->pw_uid, entry->pw_gid };
}

// A line of an Apache-style password file, hashed with `openssl passwd -apr1`.
std::optional<QString> passwordLine(const Login &login, QString &error)
{
    QProcess openssl;
    // With -stdin the password goes through the pipe and not into openssl's argument list.
    openssl.start(u"openssl"_s, { u"passwd"_s, u"-apr1"_s, u"-stdin"_s });
    if (!openssl.waitForStarted(5000)) {
        error = u"openssl could not be started to hash the password"_s;
        return std::nullopt;
    }
    openssl.write(login.password.toUtf8() + '\n');
    // Ends openssl's input once the pending line is written.
    openssl.closeWriteChannel();
    if (!openssl.waitForFinished(10000) || openssl.exitCode() != 0) {
        error = u"openssl passwd failed: "_s + QString::fromUtf8(openssl.readAllStandardError());
        return std::nullopt;
    }
    // openssl ends its output with a newline; trimming it and adding one back gives exactly
    // "user:hash" and a single line end.
    return login.user + u':' + QString::fromUtf8(openssl.readAllStandardOutput()).trimmed() + u'\n';
}

} // namespace

// --- ProxyDaemon ---

ProxyDaemon::ProxyDaemon(QString program) : m_program(std::move(program))
{
    // Only looks for the program. Starting is left to the subclass constructors, because prepare()
    // of a subclass cannot be reached while its base is still being built.
    m_installed = QFile::exists(m_program);
    if (!m_installed)
        m_error = m_program + u" is not installed"_s;
}

ProxyDaemon::~ProxyDaemon()
{
    terminate();
}

QString ProxyDaemon::hostPort() const
{
    return u"127.0.0.1:"_s + portText();
}

void ProxyDaemon::start()
{
    for (int attempt = 0; m_installed && attempt < kAttempts && !ok(); ++attempt)
        launch();
}

bool ProxyDaemon::launch()
{
    m_dir = std::make_unique<QTemporaryDir>();
    if (!m_dir->isValid()) {
        m_error = u"no temporary directory"_s;
        terminate();
        return false;
    }
    m_port = freePort();
    // prepare() has set m_error itself when it returns nothing.
    const std::optional<QStringList> arguments = prepare(*m_dir, m_port);
    if (!arguments) {
        terminate();
        return false;
    }
    const QString errors = m_dir->filePath(u"stderr.txt"_s);
    m_process = std::make_unique<QProcess>();
    m_process->setProgram(m_program);
    m_process->setArguments(*arguments);
    m_process->setWorkingDirectory(m_dir->path());
    m_process->setStandardOutputFile(m_dir->filePath(u"stdout.txt"_s));
    m_process->setStandardErrorFile(errors);
    m_process->start();
    // This only tells that the program was executed; it may still be reading its configuration,
    // hence the polling below.
    bool up = m_process->waitForStarted(5000);
    const auto deadline = Clock::now() + kStartLimit;
    while (up && !listensOn(m_process->processId(), m_port) && Clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
        up = m_process->state() == QProcess::Running;
    }
    // The loop also ends on the deadline or a dead process, so the socket is asked about once more
    // to decide the outcome.
    if (up && listensOn(m_process->processId(), m_port)) {
        // Drops the message of an earlier failed attempt.
        m_error.clear();
        return true;
    }
    // Built before terminate(), which deletes the directory with the logs. The three values go in
    // with one arg() call, so a "%1" inside the daemon's output is not replaced.
    m_error = u"%1 did not come up on port %2: %3"_s.arg(m_program, portText(), tail(errors));
    if (const QString log = logFile(); !log.isEmpty())
        m_error += u"\n"_s + tail(m_dir->filePath(log));
    terminate();
    return false;
}

// Ends the process before removing the directory it works in. m_error is left alone, so the reason
// that launch() recorded survives, and a call with nothing running does nothing.
void ProxyDaemon::terminate()
{
    if (m_process) {
        m_process->terminate();
        if (!m_process->waitForFinished(kStopMs)) {
            m_process->kill();
            m_process->waitForFinished(kStopMs);
        }
        m_process.reset();
    }
    m_dir.reset();
}

// --- Squid ---

Squid::Squid(int connectPort, Login login, QString extraConfig)
    : ProxyDaemon(u"/usr/sbin/squid"_s), m_connectPort(connectPort), m_login(std::move(login)),
      m_extraConfig(std::move(extraConfig))
{
    // Called in the body, when the members that prepare() reads have been set.
    start();
}

QString Squid::logFile() const
{
    return u"cache.log"_s;
}

std::optional<QStringList> Squid::prepare(const QTemporaryDir &dir, int port)
{
    // Nothing leaves loopback: DNS goes to 127.0.0.1 (where nothing answers), outgoing sockets
    // are bound to it, and only loopback destinations are allowed.
    QString conf = u"http_port 127.0.0.1:%1\n"
                   "pid_filename %2/squid.pid\n"
                   "cache_log %2/cache.log\n"
                   "access_log stdio:%2/access.log\n"
                   "cache_store_log none\n"
                   "netdb_filename none\n"
                   "logfile_rotate 0\n"
                   "coredump_dir %2\n"
                   "cache deny all\n"
                   "pinger_enable off\n"
                   "icp_port 0\n"
                   "htcp_port 0\n"
                   "snmp_port 0\n"
                   "visible_hostname korvel-test\n"
                   "dns_nameservers 127.0.0.1\n"
                   "udp_outgoing_address 127.0.0.1\n"
                   "tcp_outgoing_address 127.0.0.1\n"
                   "shutdown_lifetime 0 seconds\n"_s.arg(port)
                       .arg(dir.path());
    // First: squid takes the first tcp_outgoing_address that applies.
    if (!m_extraConfig.isEmpty())
        conf = m_extraConfig + u'\n' + conf;
    // As root, squid switches to an unprivileged user, which must be able to write its logs.
    if (::geteuid() == 0) {
        std::optional<Account> user = account("proxy");
        if (!user)
            user = account("nobody");
        if (!user) {
            m_error = u"no unprivileged user for squid"_s;
            return std::nullopt;
        }
        // QTemporaryDir gives access to its owner alone, so without the new owner squid could
        // neither create its logs nor reach the password file after switching users.
        if (::chown(QFile::encodeName(dir.path()).constData(), user->uid, user->gid) != 0) {
            m_error = u"could not hand the temporary directory to "_s + user->name;
            return std::nullopt;
        }
        conf += u"cache_effective_user %1\n"_s.arg(user->name);
    }
    if (!m_login.empty()) {
        const std::optional<QString> line = passwordLine(m_login, m_error);
        if (!line)
            return std::nullopt;
        const QString users = dir.filePath(u"users"_s);
        if (!writeFile(users, *line)) {
            m_error = u"could not write "_s + users;
            return std::nullopt;
        }
        conf += u"auth_param basic program /usr/lib/squid/basic_ncsa_auth %1\n"
                "auth_param basic children 2\n"
                "auth_param basic realm korvel\n"
                "acl login proxy_auth REQUIRED\n"_s.arg(users);
    }
    // With m_connectPort 8443 the list becomes "443 8443"; with 0 it stays "443".
    QString sslPorts = u"443"_s;
    if (m_connectPort > 0)
        sslPorts += u' ' + QString::number(m_connectPort);
    // Squid applies the first http_access line that matches, so the denials must precede the final
    // allow. A CONNECT to a loopback port outside the list is refused here, whatever login it
    // carries.
    conf += u"acl loopback src 127.0.0.0/8\n"
            "acl to_loopback dst 127.0.0.0/8\n"
            "acl SSL_ports port %1\n"
            "acl CONNECT method CONNECT\n"
            "http_access deny !loopback\n"
            "http_access deny !to_loopback\n"
            "http_access deny CONNECT !SSL_ports\n"_s.arg(sslPorts);
    // Placed after the address and port rules, so only requests that pass those are asked for a
    // login.
    if (!m_login.empty())
        conf += u"http_access deny !login\n"_s;
    conf += u"http_access allow loopback\nhttp_access deny all\n"_s;

    const QString path = dir.filePath(u"squid.conf"_s);
    if (!writeFile(path, conf)) {
        m_error = u"could not write "_s + path;
        return std::nullopt;
    }
    // Each instance has its own service name, so that squids of tests running at once never
    // share a PID file or an IPC name.
    static std::atomic<int> instances { 0 };
    // In process 4242 the first instance is korvel4242n0 and the next korvel4242n1; a repeated
    // attempt takes a new number too.
    const QString service = u"korvel%1n%2"_s.arg(::getpid()).arg(instances.fetch_add(1));
    // -N keeps squid from detaching, so the process that QProcess knows is the one that listens.
    return QStringList { u"-N"_s, u"-f"_s, path, u"-n"_s, service };
}

// --- Privoxy ---

Privoxy::Privoxy() : ProxyDaemon(u"/usr/sbin/privoxy"_s)
{
    start();
}

QString Privoxy::logFile() const
{
    // Relative to logdir, which is the temporary directory where launch() looks for it.
    return u"privoxy.log"_s;
}

std::optional<QStringList> Privoxy::prepare(const QTemporaryDir &dir, int port)
{
    // No actions or filter files and toggled off: it forwards requests as they are, and only
    // between loopback addresses.
    const QString conf = u"confdir %1\n"
                         "logdir %1\n"
                         "logfile privoxy.log\n"
                         "listen-address 127.0.0.1:%2\n"
                         "permit-access 127.0.0.0/8 127.0.0.0/8\n"
                         "toggle 0\n"
                         "enable-remote-toggle 0\n"
                         "enable-remote-http-toggle 0\n"
                         "enable-edit-actions 0\n"
                         "accept-intercepted-requests 0\n"_s.arg(dir.path())
                             .arg(port);
    const QString path = dir.filePath(u"config"_s);
    if (!writeFile(path, conf)) {
        m_error = u"could not write "_s + path;
        return std::nullopt;
    }
    // Without --no-daemon the started process would hand over to a background one, and launch()
    // would wait for the wrong process id.
    return QStringList { u"--no-daemon"_s, path };
}

// --- Microsocks ---

Microsocks::Microsocks(Login login)
    : ProxyDaemon(u"/usr/bin/microsocks"_s), m_login(std::move(login))
{
    start();
}

// Everything fits in the arguments, so no file is written and this step cannot fail.
std::optional<QStringList> Microsocks::prepare(const QTemporaryDir &, int port)
{
    // Outgoing connections bound to 127.0.0.1 cannot reach beyond loopback.
    QStringList arguments { u"-i"_s, u"127.0.0.1"_s, u"-p"_s, QString::number(port), u"-b"_s,
        u"127.0.0.1"_s };
    // Without a login neither option is passed, and clients need no authentication.
    if (!m_login.empty())
        arguments << u"-u"_s << m_login.user << u"-P"_s << m_login.password;
    return arguments;
}

// --- Dante ---

Dante::Dante() : ProxyDaemon(u"/usr/sbin/danted"_s)
{
    start();
}

QString Dante::logFile() const
{
    return u"danted.log"_s;
}

std::optional<QStringList> Dante::prepare(const QTemporaryDir &dir, int port)
{
    QString conf = u"logoutput: %1/danted.log\n"
                   "internal: 127.0.0.1 port = %2\n"
                   "external: 127.0.0.1\n"
                   "socksmethod: none\n"
                   "clientmethod: none\n"_s.arg(dir.path())
                       .arg(port);
    // As root, danted serves its clients as an unprivileged user; as anyone else, as that user.
    if (::geteuid() == 0) {
        const std::optional<Account> user = account("nobody");
        if (!user) {
            m_error = u"no user nobody for danted"_s;
            return std::nullopt;
        }
        conf += u"user.privileged: root\nuser.unprivileged: %1\n"_s.arg(user->name);
    }
    // Dante checks a client twice: the first block admits its TCP connection, the second its SOCKS
    // request. Only connect passes, so bind and UDP associate requests are refused.
    conf += u"client pass {\n"
            "  from: 127.0.0.0/8 to: 127.0.0.0/8\n"
            "  log: error\n"
            "}\n"
            "socks pass {\n"
            "  from: 127.0.0.0/8 to: 127.0.0.0/8\n"
            "  protocol: tcp\n"
            "  command: connect\n"
            "  log: error\n"
            "}\n"_s;
    const QString path = dir.filePath(u"danted.conf"_s);
    if (!writeFile(path, conf)) {
        m_error = u"could not write "_s + path;
        return std::nullopt;
    }
    // The PID file goes into the temporary directory, so that instances do not share the default
    // one. Without -D danted stays in the foreground.
    return QStringList { u"-f"_s, path, u"-p"_s, dir.filePath(u"danted.pid"_s) };
}

} // namespace korvel::test

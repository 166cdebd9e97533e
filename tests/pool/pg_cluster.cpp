/*
 * Runs a private PostgreSQL server for a test by calling initdb and pg_ctl as child processes, and
 * talks to it through libpq. start() finds the programs, prepares the scratch folder, creates the
 * cluster and starts the server; a failure on the way returns null and the half-made object cleans
 * up after itself. The port and listen settings live in members that startServer() turns into
 * options, so a restart or a change of address goes through stop() and startServer() again.
 */
#include "pg_cluster.h"

#include <QDir>
#include <QProcess>
#include <QTcpServer>
#include <QUrl>

#include <libpq-fe.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>

namespace korvel::test {

using namespace Qt::StringLiterals;

namespace {

// Debian keeps the server's programs in a folder per major version.
QString serverBin()
{
    QDir versions(u"/usr/lib/postgresql"_s);
    QStringList found = versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Compared as numbers, 16 comes before 9, which text order would reverse. A name that is not a
    // number counts as 0 and goes last.
    std::sort(found.begin(), found.end(),
        [](const QString &a, const QString &b) { return a.toInt() > b.toInt(); });
    for (const QString &version : found) {
        const QString bin = versions.filePath(version + u"/bin"_s);
        if (QFileInfo::exists(bin + u"/initdb"_s) && QFileInfo::exists(bin + u"/pg_ctl"_s))
            return bin;
    }
    return {};
}

int freePort()
{
    QTcpServer server;
    // Port 0 lets the system choose one; the listener closes on return, which frees it for the
    // server.
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

bool asRoot()
{
    return ::geteuid() == 0;
}

} // namespace

std::unique_ptr<PgCluster> PgCluster::start(QString *why, int tcpPort, Durability durability)
{
    std::unique_ptr<PgCluster> cluster(new PgCluster);
    cluster->m_durability = durability;
    cluster->m_bin = serverBin();
    if (cluster->m_bin.isEmpty()) {
        *why = u"PostgreSQL's server is not installed (scripts/setup installs it)"_s;
        return nullptr;
    }
    if (asRoot()) {
        const passwd *user = ::getpwnam("postgres");
        if (!user) {
            *why = u"running as root and there is no postgres user to run the server as"_s;
            return nullptr;
        }
        // initdb will run as postgres and has to create the data folder in here, which a folder
        // owned by root would not allow.
        if (::chown(
                QFile::encodeName(cluster->m_dir.path()).constData(), user->pw_uid, user->pw_gid)
            != 0) {
            *why = u"cannot hand the scratch folder to the postgres user"_s;
            return nullptr;
        }
    }
    cluster->m_port = freePort();
    cluster->m_tcpPort = tcpPort;
    QString output;
    if (!cluster->run(cluster->m_bin + u"/initdb"_s,
            { u"-D"_s, cluster->m_dir.filePath(u"data"_s), u"-A"_s, u"trust"_s, u"-U"_s,
                u"postgres"_s, u"-E"_s, u"UTF8"_s, u"--locale=C"_s, u"--no-sync"_s },
            &output)) {
        *why = u"initdb failed: "_s + output;
        return nullptr;
    }
    if (!cluster->startServer()) {
        *why = u"the server did not start"_s;
        return nullptr;
    }
    return cluster;
}

PgCluster::~PgCluster()
{
    // This runs before the members are destroyed, so the server has stopped by the time m_dir
    // deletes its files.
    stop();
}

bool PgCluster::run(const QString &program, const QStringList &arguments, QString *output) const
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    // The postgres user can enter this folder, which may not hold for the folder the tests were
    // started in.
    process.setWorkingDirectory(m_dir.path());
    if (asRoot())
        process.start(
            u"runuser"_s, QStringList { u"-u"_s, u"postgres"_s, u"--"_s, program } + arguments);
    else
        process.start(program, arguments);
    const bool finished = process.waitForFinished(60000);
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    // A program that does not start, takes over 60 seconds, crashes or exits with a nonzero code
    // gives false.
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool PgCluster::startServer()
{
    // Only the socket in the scratch folder, unless a test asks for a loopback port; a scratch
    // cluster's data lives as long as the test: fsync off and a small memory footprint.
    QString options = u"-k %1 -p %2 -c max_connections=60"_s.arg(m_dir.path())
                          .arg(m_tcpPort ? m_tcpPort : m_port);
    if (m_durability == Durability::Scratch)
        options += u" -c fsync=off -c full_page_writes=off -c shared_buffers=16MB"_s;
    options += m_tcpPort ? u" -c listen_addresses=%1"_s.arg(m_listenAddress)
                         : u" -c listen_addresses=''"_s;
    // The port is part of the socket file's name too, so uri() has to use the one the server was
    // given.
    if (m_tcpPort)
        m_port = m_tcpPort;
    m_running = run(m_bin + u"/pg_ctl"_s,
        { u"-D"_s, m_dir.filePath(u"data"_s), u"-l"_s, m_dir.filePath(u"server.log"_s), u"-o"_s,
            options, u"-w"_s, u"-s"_s, u"start"_s });
    return m_running;
}

bool PgCluster::stop()
{
    if (!m_running)
        return true;
    // Cleared first, so the destructor does not repeat a stop that failed.
    m_running = false;
    return run(m_bin + u"/pg_ctl"_s,
        { u"-D"_s, m_dir.filePath(u"data"_s), u"-m"_s, u"fast"_s, u"-w"_s, u"-s"_s, u"stop"_s });
}

bool PgCluster::restart()
{
    return stop() && startServer();
}

bool PgCluster::listenAlsoOn(const QString &address, int port, const QString &network)
{
    QFile rules(m_dir.filePath(u"data/pg_hba.conf"_s));
    // The rule is written before the restart, because the server reads this file as it starts.
    if (!rules.open(QIODevice::Append)
        || rules.write(u"host all all %1 trust\n"_s.arg(network).toUtf8()) < 0)
        return false;
    rules.close();
    if (!stop())
        return false;
    m_listenAddress = address;
    m_tcpPort = port;
    return startServer();
}

QString PgCluster::uri(const QString &database) const
{
    // The slashes in the folder are encoded for the host parameter, as %2Ftmp for /tmp. One arg()
    // call fills all three places together, so that %2 is not taken for a placeholder.
    return u"postgresql:///%1?host=%2&port=%3&user=postgres"_s.arg(database,
        QString::fromLatin1(QUrl::toPercentEncoding(m_dir.path())), QString::number(m_port));
}

QString PgCluster::createDatabase()
{
    const QString name = u"pool_%1"_s.arg(++m_databases);
    sql(u"postgres"_s, u"CREATE DATABASE %1"_s.arg(name));
    return name;
}

QString PgCluster::sql(const QString &database, const QString &statement) const
{
    PGconn *connection = PQconnectdb(uri(database).toUtf8().constData());
    QString value;
    if (PQstatus(connection) != CONNECTION_OK) {
        value = u"error: "_s + QString::fromUtf8(PQerrorMessage(connection));
    } else {
        PGresult *result = PQexec(connection, statement.toUtf8().constData());
        const ExecStatusType status = PQresultStatus(result);
        // A statement that succeeds without rows leaves the value empty, so callers can compare
        // with an empty string to see that it worked.
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            value = u"error: "_s + QString::fromUtf8(PQresultErrorMessage(result));
        else if (PQntuples(result) > 0 && PQnfields(result) > 0)
            value = QString::fromUtf8(PQgetvalue(result, 0, 0));
        PQclear(result);
    }
    // libpq wants the connection object released even when connecting failed.
    PQfinish(connection);
    return value;
}

} // namespace korvel::test

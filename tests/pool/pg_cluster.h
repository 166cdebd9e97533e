#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace korvel::test {

// A PostgreSQL cluster of the test's own: initdb into a scratch folder, the server on a socket
// in that folder (no TCP port unless asked), stopped and removed when the object goes. Run as
// the postgres user when the tests run as root, since initdb and the server refuse root.
class PgCluster {
public:
    // Scratch: fsync off, as data that lives as long as a test needs no more. Durable: every
    // commit on disk, as a deployed server keeps it (fsync, full page writes and synchronous
    // commit at their defaults), for figures that stand for one.
    enum class Durability { Scratch, Durable };

    // Null, with the reason in *why, when PostgreSQL is not installed or will not start.
    static std::unique_ptr<PgCluster> start(
        QString *why, int tcpPort = 0, Durability durability = Durability::Scratch);
    ~PgCluster();
    PgCluster(const PgCluster &) = delete;
    PgCluster &operator=(const PgCluster &) = delete;

    // A new empty database, and the URI that reaches it.
    QString createDatabase();
    QString uri(const QString &database) const;
    // SQL as the cluster's superuser; the first column of the first row, or the error.
    QString sql(const QString &database, const QString &statement) const;

    bool stop();
    bool restart();
    // Restarts the server on port, over TCP on address (of a network the test made itself) and
    // on its socket, letting in clients from network (CIDR) without a password.
    bool listenAlsoOn(const QString &address, int port, const QString &network);
    QString folder() const { return m_dir.path(); }
    QString socketFolder() const { return m_dir.path(); }
    int port() const { return m_port; }

private:
    PgCluster() = default;
    bool run(const QString &program, const QStringList &arguments, QString *output = nullptr) const;
    bool startServer();

    QTemporaryDir m_dir;
    QString m_bin;
    int m_port = 0;
    int m_tcpPort = 0;
    Durability m_durability = Durability::Scratch;
    QString m_listenAddress = QStringLiteral("127.0.0.1");
    int m_databases = 0;
    bool m_running = false;
};

} // namespace korvel::test

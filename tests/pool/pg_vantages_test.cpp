// Two checkers of one pool on a PostgreSQL server, each in a network namespace of its own (made
// here with ip(8): a bridge in a third namespace holds the server and the farm). The farm's
// proxies refuse one vantage or the other by its source address, and the pool's figures by
// vantage say so. The namespaces have no route but their bridge: no packet leaves them.
#include "pg_cluster.h"
#include "pool/pg_pool.h"
#include "pool_test_support.h"

#include "cli_runner.h"
#include "wait_for.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace korvel::test {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// The test's own network: the hub at .1 on the bridge, the vantages after it.
constexpr char kNetwork[] = "10.231.0.0/24";
constexpr char kHub[] = "10.231.0.1";

int run(const QStringList &arguments, QString *output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(u"ip"_s, arguments);
    if (!process.waitForFinished(30000))
        return -1;
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// The hub and a namespace per vantage, each vantage joined to the hub's bridge by a veth pair;
// deleted, with their links, when the object goes.
class TestNetwork {
public:
    explicit TestNetwork(const QStringList &vantages)
    {
        const QString tag = QString::number(::getpid());
        m_hub = u"korvel-hub-"_s + tag;
        m_error = make(m_hub);
        step({ u"-n"_s, m_hub, u"link"_s, u"add"_s, u"br0"_s, u"type"_s, u"bridge"_s });
        step({ u"-n"_s, m_hub, u"addr"_s, u"add"_s, QString::fromLatin1(kHub) + u"/24"_s, u"dev"_s,
            u"br0"_s });
        step({ u"-n"_s, m_hub, u"link"_s, u"set"_s, u"br0"_s, u"up"_s });
        for (int i = 0; i < vantages.size(); ++i) {
            const QString space = u"korvel-%1-%2"_s.arg(vantages[i], tag);
            const QString port = u"kv%1p%2"_s.arg(i).arg(::getpid() % 100000);
            if (m_error.isEmpty())
                m_error = make(space);
            step({ u"-n"_s, space, u"link"_s, u"add"_s, u"eth0"_s, u"type"_s, u"veth"_s, u"peer"_s,
                u"name"_s, port, u"netns"_s, m_hub });
            step({ u"-n"_s, m_hub, u"link"_s, u"set"_s, port, u"master"_s, u"br0"_s, u"up"_s });
            step({ u"-n"_s, space, u"addr"_s, u"add"_s, u"10.231.0.%1/24"_s.arg(i + 2), u"dev"_s,
                u"eth0"_s });
            step({ u"-n"_s, space, u"link"_s, u"set"_s, u"eth0"_s, u"up"_s });
            m_vantages.push_back(space);
        }
    }
    ~TestNetwork()
    {
        for (const QString &space : m_spaces)
            run({ u"netns"_s, u"delete"_s, space });
    }
    TestNetwork(const TestNetwork &) = delete;
    TestNetwork &operator=(const TestNetwork &) = delete;

    QString error() const { return m_error; }
    QString hub() const { return m_hub; }
    QString vantage(int index) const { return m_vantages[size_t(index)]; }
    static QString addressOf(int vantage) { return u"10.231.0.%1"_s.arg(vantage + 2); }

private:
    QString make(const QString &space)
    {
        QString said;
        if (run({ u"netns"_s, u"add"_s, space }, &said) != 0)
            return u"ip netns add: "_s + said.trimmed();
        m_spaces.push_back(space);
        step({ u"-n"_s, space, u"link"_s, u"set"_s, u"lo"_s, u"up"_s });
        return m_error;
    }
    void step(const QStringList &arguments)
    {
        QString said;
        if (m_error.isEmpty() && run(arguments, &said) != 0)
            m_error = u"ip "_s + arguments.join(u' ') + u": "_s + said.trimmed();
    }

    QString m_hub;
    QStringList m_spaces;
    std::vector<QString> m_vantages;
    QString m_error;
};

// The calling thread in a named network namespace until the object goes: what it starts
// (sockets, processes) is made there.
class InNamespace {
public:
    explicit InNamespace(const QString &name)
        : m_home(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC))
    {
        const int target
            = ::open(("/run/netns/" + name.toStdString()).c_str(), O_RDONLY | O_CLOEXEC);
        m_entered = m_home >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
        if (target >= 0)
            ::close(target);
    }
    ~InNamespace()
    {
        if (m_entered && ::setns(m_home, CLONE_NEWNET) != 0)
            std::abort(); // the rest of the tests must not run inside the test's network
        if (m_home >= 0)
            ::close(m_home);
    }
    InNamespace(const InNamespace &) = delete;
    InNamespace &operator=(const InNamespace &) = delete;
    bool entered() const { return m_entered; }

private:
    int m_home;
    bool m_entered = false;
};

// A proxy of the farm on the hub's address: it answers every request with the test page
// itself, and closes at once a connection from the refused address.
class FarmProxy {
public:
    explicit FarmProxy(std::string refused = {}) : m_refused(std::move(refused))
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        ::inet_pton(AF_INET, kHub, &address.sin_addr);
        if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
            || ::listen(m_listener, 64) != 0)
            return;
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_acceptor = std::thread([this] { accept(); });
    }
    ~FarmProxy()
    {
        m_stopping = true;
        if (m_acceptor.joinable())
            m_acceptor.join();
        for (std::thread &worker : m_workers)
            worker.join();
        ::close(m_listener);
    }
    FarmProxy(const FarmProxy &) = delete;
    FarmProxy &operator=(const FarmProxy &) = delete;

    QString hostPort() const { return u"%1:%2"_s.arg(QString::fromLatin1(kHub)).arg(m_port); }

private:
    void accept()
    {
        while (!m_stopping && m_workers.size() < 1000) {
            pollfd ready { m_listener, POLLIN, 0 };
            if (::poll(&ready, 1, 100) <= 0)
                continue;
            sockaddr_in peer {};
            socklen_t length = sizeof peer;
            const int fd
                = ::accept4(m_listener, reinterpret_cast<sockaddr *>(&peer), &length, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            char text[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
            if (text == m_refused) {
                ::close(fd);
                continue;
            }
            m_workers.emplace_back([this, fd] { answer(fd); });
        }
    }
    void answer(int fd)
    {
        std::string head;
        char buffer[4096];
        while (!m_stopping && head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
            pollfd ready { fd, POLLIN, 0 };
            if (::poll(&ready, 1, 100) <= 0)
                continue;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            head.append(buffer, size_t(n));
        }
        constexpr char kPage[] = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: "
                                 "20\r\nConnection: close\r\n\r\n<html>Korvex</html>\n";
        ::send(fd, kPage, sizeof kPage - 1, MSG_NOSIGNAL);
        ::close(fd);
    }

    std::string m_refused;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping { false };
    std::thread m_acceptor;
    std::vector<std::thread> m_workers;
};

// korvel-cli in the test's folder; inside a vantage's namespace when one is named.
std::unique_ptr<QProcess> startIn(
    const QString &space, const QStringList &arguments, const QTemporaryDir &dir)
{
    CliRun run;
    run.arguments = arguments;
    if (!space.isEmpty()) {
        run.arguments = QStringList { u"netns"_s, u"exec"_s, space, korvelCliPath() } + arguments;
        run.program = u"ip"_s;
    }
    run.environment = cliEnvironment(dir.path());
    run.workingDirectory = dir.path();
    return startCli(run);
}

// East and west check the same farm through the same server: a proxy open to both works from
// both, one that refuses west works from the east only and the other way round; overall each of
// those works half of the time.
TEST(PgVantages, EachVantageSeesWhatTheFarmLetsItSee)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root (CAP_NET_ADMIN) for the network namespaces it makes";
    const TestNetwork network({ u"east"_s, u"west"_s });
    ASSERT_TRUE(network.error().isEmpty()) << network.error().toStdString();
    // The server and the farm are made inside the hub, and stay there when this thread leaves.
    const InNamespace inHub(network.hub());
    ASSERT_TRUE(inHub.entered());
    QString why;
    const std::unique_ptr<PgCluster> cluster = PgCluster::start(&why);
    if (!cluster)
        GTEST_SKIP() << why.toStdString();
    constexpr int kServerPort = 5432;
    ASSERT_TRUE(cluster->listenAlsoOn(
        QString::fromLatin1(kHub), kServerPort, QString::fromLatin1(kNetwork)));
    const QString database = cluster->createDatabase();
    const FarmProxy open;
    const FarmProxy refusesWest(TestNetwork::addressOf(1).toStdString());
    const FarmProxy refusesEast(TestNetwork::addressOf(0).toStdString());
    const FarmProxy page;
    QTemporaryDir dir;
    QSaveFile list(dir.filePath(u"list.txt"_s));
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    list.write(
        (open.hostPort() + u'\n' + refusesWest.hostPort() + u'\n' + refusesEast.hostPort() + u'\n')
            .toUtf8());
    ASSERT_TRUE(list.commit());
    const QString overBridge = u"postgresql://postgres@%1:%2/%3"_s.arg(QString::fromLatin1(kHub))
                                   .arg(kServerPort)
                                   .arg(database);
    {
        PoolError error;
        ASSERT_TRUE(PgPool::open(cluster->uri(database), &error, {})) << described(error);
    }

    std::vector<std::unique_ptr<QProcess>> watches;
    for (const auto &[index, name] : { std::pair { 0, u"east"_s }, { 1, u"west"_s } })
        watches.push_back(startIn(network.vantage(index),
            { u"watch"_s, list.fileName(), u"--pool"_s, overBridge, u"--vantage"_s, name,
                u"--every"_s, u"1h"_s, u"--threads"_s, u"4"_s, u"--test-server"_s, page.hostPort(),
                u"--https-test-server"_s, QString::fromLatin1(kHub) + u":1"_s, u"--protocols"_s,
                u"http"_s, u"--timeout"_s, u"5"_s },
            dir));
    const auto checks
        = [&] { return cluster->sql(database, u"SELECT count(*) FROM check_log"_s).toInt(); };
    const bool bothChecked = waitFor([&] { return checks() == 6; }, 60s);
    for (const std::unique_ptr<QProcess> &watch : watches) {
        interrupt(*watch);
        waitForEnd(*watch, 30s);
    }
    ASSERT_TRUE(bothChecked) << checks() << " checks; "
                             << watches[0]->readAllStandardError().toStdString()
                             << watches[1]->readAllStandardError().toStdString();

    const auto pool = [&](const QStringList &arguments) {
        const std::unique_ptr<QProcess> process
            = startIn({}, QStringList { u"pool"_s, cluster->uri(database) } + arguments, dir);
        process->waitForFinished(30000);
        return QString::fromUtf8(process->readAllStandardOutput())
            + QString::fromUtf8(process->readAllStandardError());
    };
    const auto sorted = [](const QString &text) {
        QStringList lines = text.split(u"\r\n"_s, Qt::SkipEmptyParts);
        lines.sort();
        return lines;
    };
    EXPECT_EQ(sorted(pool({ u"--vantage"_s, u"east"_s, u"--working-only"_s })),
        sorted(open.hostPort() + u"\r\n"_s + refusesWest.hostPort()));
    EXPECT_EQ(sorted(pool({ u"--vantage"_s, u"west"_s, u"--working-only"_s })),
        sorted(open.hostPort() + u"\r\n"_s + refusesEast.hostPort()));
    const QStringList csv = pool({ u"--format"_s, u"csv"_s, u"--all-vantages"_s }).split(u"\r\n"_s);
    ASSERT_GE(csv.size(), 4);
    EXPECT_TRUE(csv[0].endsWith(
        u",uptime_day@east,median_delay_ms@east,uptime_day@west,median_delay_ms@west"_s))
        << csv[0].toStdString();
    // Each line ends with the uptime and median delay from the east, then from the west.
    for (const auto &[proxy, figures] : { std::pair { &open, u",100\\.0,\\d+,100\\.0,\\d+$"_s },
             { &refusesWest, u",100\\.0,\\d+,0\\.0,$"_s },
             { &refusesEast, u",0\\.0,,100\\.0,\\d+$"_s } }) {
        const QString port = proxy->hostPort().section(u':', 1);
        const QStringList lines = csv.filter(QRegularExpression(u"\\b%1\\b"_s.arg(port)));
        ASSERT_EQ(lines.size(), 1) << port.toStdString();
        EXPECT_TRUE(QRegularExpression(figures).match(lines[0]).hasMatch())
            << lines[0].toStdString();
    }
}

} // namespace
} // namespace korvel::test

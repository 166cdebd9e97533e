// Checks a list with the engine's CheckRun, as korvel-cli does, and writes every row's outcome
// with the protocols that worked, each one's response time and what the judge found, which the
// farm's script is compared with; then the connections the run opened. end_to_end runs it for the
// protocol runs, measured as a program of its own.
//
// A line of the list is address:port, or scheme://address:port to declare the proxy's kind.
#include "engine/check_run.h"
#include "engine/curl_library.h"
#include "engine/run_to_end.h"
#include "engine/system_limits.h"
#include "table/columns.h"

#include <QCoreApplication>
#include <QStringList>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <clocale>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

using namespace korvel;
using namespace Qt::StringLiterals;

namespace {

// Connections opened to the farm's proxies (127.1.0.0 and up) and to its servers (127.0.x.y).
std::atomic<long long> g_proxyConnects { 0 };
std::atomic<long long> g_serverConnects { 0 };

void countConnect(const sockaddr *address)
{
    if (!address || address->sa_family != AF_INET)
        return;
    const std::uint32_t ip = ntohl(reinterpret_cast<const sockaddr_in *>(address)->sin_addr.s_addr);
    ++((ip >> 16 & 0xff) == 0 ? g_serverConnects : g_proxyConnects);
}

struct Options {
    QString list;
    QString output;
    RunConfig config;
};

const char kUsage[] = "usage: protocol_check LIST OUTPUT [-j N] [-t SECONDS] [--test-url URL] "
                      "[--https-test-server HOST:PORT] [--ca-file PATH] [--lookup-host "
                      "HOST:PORT] [--protocols http,https,socks4,socks5] [--judge URL] "
                      "[--target NAME=URL,...]...\n";

bool readOptions(const QStringList &arguments, Options &options)
{
    if (arguments.size() < 3 || arguments.size() % 2 == 0)
        return false;
    options.list = arguments[1];
    options.output = arguments[2];
    for (qsizetype i = 3; i + 1 < arguments.size(); i += 2) {
        const QString &name = arguments[i];
        const QString &value = arguments[i + 1];
        RunConfig &config = options.config;
        if (name == u"-j")
            config.threadCount = value.toInt();
        else if (name == u"-t")
            config.timeout = std::chrono::seconds(value.toInt());
        else if (name == u"--test-url")
            config.testUrl = value;
        else if (name == u"--https-test-server")
            config.httpsTestServer = value;
        else if (name == u"--ca-file")
            config.caFile = value;
        else if (name == u"--lookup-host")
            config.lookupHost = value;
        else if (name == u"--judge")
            config.judgeUrl = value;
        else if (name == u"--target" && parseTargetLine(value).target)
            config.targets.push_back(*parseTargetLine(value).target);
        else if (name != u"--protocols" || !protocolsFromNames(value))
            return false;
        else
            config.protocols = *protocolsFromNames(value);
    }
    return true;
}

ProxyKind kindOfScheme(const QString &scheme)
{
    if (scheme == u"socks4")
        return ProxyKind::Socks4;
    if (scheme == u"socks5")
        return ProxyKind::Socks5;
    return scheme == u"http" ? ProxyKind::Http : ProxyKind::Any;
}

std::vector<CheckEntry> readList(const QString &path)
{
    std::ifstream in(path.toStdString());
    std::vector<CheckEntry> entries;
    for (std::string line; std::getline(in, line);) {
        QString text = QString::fromStdString(line);
        ProxyKind kind = ProxyKind::Any;
        if (const qsizetype scheme = text.indexOf(u"://"_s); scheme > 0) {
            kind = kindOfScheme(text.first(scheme));
            text = text.sliced(scheme + 3);
        }
        const qsizetype colon = text.lastIndexOf(u':');
        if (colon <= 0)
            continue;
        entries.push_back(CheckEntry {
            RowId(entries.size() + 1), text.first(colon), text.sliced(colon + 1), kind, {} });
    }
    return entries;
}

QString milliseconds(const std::optional<int> &ms)
{
    return ms ? QString::number(*ms) : QString();
}

// address, port, status, protocols, the response time of each protocol that worked, of the row,
// the city, the anonymity and the exit address.
bool writeResults(const QString &path, const std::vector<CheckEntry> &entries,
    const std::map<RowId, CheckResult> &results)
{
    std::ofstream out(path.toStdString());
    out << "address\tport\tstatus\tprotocols\thttp_ms\thttps_ms\tsocks4_ms\tsocks5_ms\t"
           "response_ms\tcity\tanonymity\texit_ip\n";
    for (const CheckEntry &entry : entries) {
        const auto found = results.find(entry.id);
        const CheckResult result = found == results.end() ? CheckResult {} : found->second;
        QStringList fields { entry.address, entry.port, statusCode(result.status),
            protocolNames(result.protocols) };
        for (const std::optional<int> &ms : result.protocolMs)
            fields << milliseconds(ms);
        fields << milliseconds(result.responseMs) << result.location.city
               << anonymityCode(result.anonymity) << result.exitIp;
        out << fields.join(u'\t').toStdString() << '\n';
    }
    return bool(out);
}

// What the targets came to over the whole run.
void printTargetCounts(const std::map<RowId, CheckResult> &results)
{
    std::array<int, 3> verdicts {};
    int asked = 0;
    int working = 0;
    for (const auto &[id, result] : results) {
        working += result.status == CheckStatus::Works;
        asked += !result.targets.empty();
        for (const TargetResult &target : result.targets)
            ++verdicts[size_t(target.verdict)];
    }
    std::printf("targets: %d reached, %d blocked, %d failed; %d rows asked for them, %d rows "
                "working\n",
        verdicts[size_t(TargetVerdict::Reached)], verdicts[size_t(TargetVerdict::Blocked)],
        verdicts[size_t(TargetVerdict::Failed)], asked, working);
}

} // namespace

// libcurl opens every probe's socket; counting the connections here measures what a run costs
// the network, whatever the engine does inside.
extern "C" int connect(int fd, const sockaddr *address, socklen_t length)
{
    using Connect = int (*)(int, const sockaddr *, socklen_t);
    static const auto next = reinterpret_cast<Connect>(dlsym(RTLD_NEXT, "connect"));
    countConnect(address);
    return next(fd, address, length);
}

int main(int argc, char **argv)
{
    const CurlLibrary curl;
    raiseOpenFileLimit();
    QCoreApplication app(argc, argv);
    // cJSON reads numbers with the locale's decimal point.
    std::setlocale(LC_NUMERIC, "C");
    Options options;
    if (!curl.ok() || !readOptions(QCoreApplication::arguments(), options)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::vector<CheckEntry> entries = readList(options.list);
    std::map<RowId, CheckResult> results;
    RunSetup setup;
    // The bench says which notice came and its value; the front ends put notices into words.
    setup.notice = [](const RunNotice &notice) {
        std::fprintf(stderr, "notice %d: %s %lld\n", int(notice.code),
            notice.detail.toLocal8Bit().constData(), static_cast<long long>(notice.number));
    };
    const RunEnd end = runToEnd(
        entries, options.config,
        [&results](const ResultBatch &batch, const RunCounts &) {
            for (const RowResult &row : batch)
                results[row.id] = row.result;
        },
        setup);
    if (!end.started || entries.empty())
        return 1;
    if (!writeResults(options.output, entries, results))
        return 1;
    std::printf("connections opened: %lld to proxies, %lld to the farm's servers\n",
        g_proxyConnects.load(), g_serverConnects.load());
    if (!options.config.targets.empty())
        printTargetCounts(results);
    return 0;
}

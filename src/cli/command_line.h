#pragma once

#include "engine/site_target.h"
#include "lists/proxy_record.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <vector>

namespace korvel::cli {

// The most checks in flight -j may ask for. The window's settings stop at 1000; a run from the
// command line, with no table to redraw, can keep more going when the open-file limit allows.
inline constexpr int kMaxCommandLineThreads = 10000;
// The most further tries --retries may ask for.
inline constexpr int kMaxRetries = 10;

// How rows reach standard output.
enum class OutputFormat {
    // An aligned table on a terminal, TSV otherwise.
    Automatic,
    Table,
    Tsv,
    Csv,
    JsonLines,
    // Each proxy as a text list's line in the form the list gave it, to feed another tool.
    Text,
};

struct CheckOptions {
    // Paths of text lists and archives; "-" is a text list on standard input.
    QStringList inputs;
    // A text list or an archive by its extension; empty means standard output.
    QString output;
    OutputFormat format = OutputFormat::Automatic;
    // Unset: the value of the settings store.
    std::optional<int> threads;
    std::optional<int> timeoutSeconds;
    std::optional<ProtocolSet> protocols;
    // Empty: the value of the settings store.
    QString testServer;
    QString testUrl;
    QString httpsTestServer;
    QString caFile;
    QString proxyCaFile;
    // A TLS proxy's certificate is taken unverified.
    bool insecureProxy = false;
    std::optional<int> retries;
    QString judgeUrl;
    QString lookupHost;
    // Set: locations come from this offline database, whatever the settings name.
    QString locationDatabase;
    bool dropTimeouts = false;
    // Every line or row of the inputs is a row as it stands, as the window reads a list;
    // otherwise only those that name a proxy, once each (readLeniently()).
    bool strict = false;
    // Only the proxies that work, in the output and in a stream; and with workingFor, only those
    // that reached that target.
    bool workingOnly = false;
    // Each working proxy is asked what it passes through to the judge.
    bool passes = false;
    QString workingFor;
    // Given: these targets instead of the settings'.
    std::optional<std::vector<SiteTarget>> targets;
    // Empty: no speed test.
    QString speedUrl;
    // Each result goes to standard output at the tick that delivers it, in the order the checks
    // finish, instead of every row in list order at the end.
    bool stream = false;
};

struct ConvertOptions {
    QString input;
    QString output;
};

struct SummaryOptions {
    enum class Format { Text, Json };
    // Read as check reads them; "-" is a text list on standard input.
    QStringList inputs;
    Format format = Format::Text;
};

struct WatchOptions {
    // List files and http(s) URLs, read again at every round.
    QStringList sources;
    // A file of more sources, one a line, read at the start: a URL there, login and key
    // included, stays out of the process's command line.
    QString sourcesFile;
    // A full disk ends the watch instead of being waited out.
    bool exitOnError = false;
    QString pool;
    // From the start of one round to the start of the next.
    std::chrono::seconds every { std::chrono::minutes(10) };
    // How long a proxy that works rests before its next check; one that fails rests longer.
    std::chrono::seconds recheckAfter { std::chrono::minutes(10) };
    // A server's pool: the name this checker's checks go by (the host name when empty), and
    // how long the proxies it takes stay its own before another checker may take them.
    QString vantage;
    std::chrono::seconds lease { std::chrono::minutes(5) };
    // The run's options as check reads them; those of inputs and outputs stay unset.
    CheckOptions run;
    // A loopback ADDRESS:PORT for the watch's own counters; empty: none.
    QString metrics;
};

struct PoolOptions {
    enum class Format { Text, Csv, JsonLines };
    QString pool;
    // A share 0..1 of the checks over the last day.
    std::optional<double> minUptime;
    std::optional<Protocol> protocol;
    std::optional<Anonymity> anonymity;
    bool workingOnly = false;
    // Only the proxies whose last check (from the vantage, when one is named) reached the
    // target site of this name; empty: no such condition.
    QString reached;
    Format format = Format::Text;
    // A server's pool: the figures of one vantage's checks, or a column of them per vantage.
    QString vantage;
    bool allVantages = false;
};

struct ServeOptions {
    enum class Pick { Fastest, RoundRobin, Random };
    QString pool;
    // ADDRESS:PORT as readListenAddress() reads it; not loopback only with a login.
    QString listen = QStringLiteral("127.0.0.1:8899");
    Pick pick = Pick::Fastest;
    // Only upstreams whose last check worked over this protocol, used over it.
    std::optional<Protocol> protocol;
    // The login clients must give; never printed.
    std::optional<ProxyLogin> login;
    bool allowPrivate = false;
    // Connections served at once (0: as many as the open-file limit holds), and from one peer
    // address.
    int maxConnections = 0;
    int maxPerPeer = 1024;
    // A loopback ADDRESS:PORT for the proxy's own counters; empty: none.
    QString metrics;
    // A server's pool: only the proxies whose last check from this vantage worked.
    QString vantage;
};

struct WebOptions {
    QString pool;
    // ADDRESS:PORT as readListenAddress() reads it; not loopback only with a token.
    QString listen = QStringLiteral("127.0.0.1:8898");
    // A file holding the token that requests must carry; never printed.
    QString tokenFile;
    bool showLogins = false;
    // The one other origin whose pages may read the answers (CORS).
    QString allowOrigin;
};

// pool-copy FROM TO: a pool copied whole, between an SQLite file and a server or alike.
struct PoolCopyOptions {
    QString from;
    QString to;
};

// The outcome of reading the command line: a command to run, or texts to print and a status
// to exit with (help, version, bad usage).
struct Invocation {
    enum class Command { Check, Convert, Judge, Summary, Watch, Pool, Serve, Web, PoolCopy, None };
    Command command = Command::None;
    CheckOptions check;
    ConvertOptions convert;
    SummaryOptions summary;
    WatchOptions watch;
    PoolOptions pool;
    ServeOptions serve;
    WebOptions web;
    PoolCopyOptions poolCopy;
    // ADDRESS:PORT for the judge to listen on.
    QString judgeListen;
    int exitStatus = 0;
    QString standardOutput;
    QString standardError;
};

Invocation parseCommandLine(const QStringList &arguments);

// Overwrites an argument in place in the process's argument vector, so that /proc/PID/cmdline
// and ps no longer show it (Linux reads them from that memory). Call it once the arguments are
// parsed; until then, the argument could be read.
void hideArgument(char *argument);

} // namespace korvel::cli

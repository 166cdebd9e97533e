/*
 * Turns the program's arguments into an Invocation, which holds either a command with its options
 * or a text and exit status to finish with. parseCommandLine picks a parser by the first argument;
 * the parser declares its options, lets readArguments answer syntax errors and --help, and then
 * fills the command's option struct. Helpers report a bad value as a problem text, empty when all
 * is well, or as an empty optional, and badUsage turns the first problem into the answer. Tests
 * that combine options come after the values they compare have been read, so the order of calls
 * inside a parser matters. The commands themselves are not run here, though parsing already reads
 * target files, a login file and an environment variable.
 */
#include "cli/command_line.h"

#include "cli/exit_status.h"
#include "cli/judge_command.h"
#include "lists/list_file.h"
#include "lists/record_codes.h"
#include "lists/run_statistics.h"
#include "location/endpoint.h"
#include "location/host_name.h"
#include "location/location_database.h"
#include "location/utf8.h"
#include "pool/pool_store.h"
#include "settings/settings_store.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

namespace korvel::cli {

using namespace Qt::StringLiterals;

namespace {

// Messages use this fixed name and not the path the program was started by, so that usage lines
// and errors read the same wherever it is installed.
const QString kProgram = u"korvel-cli"_s;
// Loopback: a judge echoes its callers' headers, so it answers other hosts only when asked to.
const QString kDefaultJudgeListen = u"127.0.0.1:8080"_s;

// One arg call fills the whole text, because QString::arg replaces every occurrence of the
// lowest-numbered marker, here %1. A new command needs its usage line and description here as well
// as its branch in parseCommandLine.
QString overview()
{
    return u"Usage: %1 check INPUT... [options]\n"
           u"       %1 convert INPUT OUTPUT\n"
           u"       %1 judge [--listen ADDRESS:PORT]\n"
           u"       %1 summary INPUT... [--format text|json]\n"
           u"       %1 watch SOURCE... --pool FILE [options]\n"
           u"       %1 pool FILE [options]\n"
           u"       %1 serve --pool FILE [options]\n"
           u"       %1 web --pool FILE [options]\n"
           u"       %1 pool-copy FROM TO\n"
           u"       %1 --help | --version\n"
           u"\n"
           u"Checks lists of proxies for HTTP, HTTPS, SOCKS4 and SOCKS5 with the engine of\n"
           u"Korvel, converts a list between the text list (.txt), the table archive (.kv),\n"
           u"CSV (.csv) and JSON lines (.json, .jsonl), or adds up a checked list.\n"
           u"\n"
           u"Commands:\n"
           u"  check    check every proxy of the inputs and write the results\n"
           u"  convert  write a list in the format of the output's extension\n"
           u"  judge    serve a judge that echoes each request, for checks with --judge\n"
           u"  summary  count the rows of checked lists by status, protocol, anonymity,\n"
           u"           country and delay\n"
           u"  watch    keep a pool of proxies fresh: read the sources and check what is due,\n"
           u"           round after round\n"
           u"  pool     list a pool's proxies by their uptime and delay, best first\n"
           u"  serve    a local HTTP and SOCKS5 proxy that rotates over a pool's working\n"
           u"           proxies\n"
           u"  web      serve a pool read-only over HTTP: a JSON API, Prometheus metrics and\n"
           u"           a web page\n"
           u"  pool-copy copy a pool with its history, between a file and a postgresql:// server\n"
           u"\n"
           u"'%1 COMMAND --help' describes a command's options.\n"_s.arg(kProgram);
}

// Builds an answer that needs no command to run: help and version go to standard output with
// ExitDone, problems to standard error with ExitUsage. The command field keeps its default here. A
// parser that succeeds does the reverse: it sets the command and leaves the status and both texts
// alone.
Invocation finished(int status, const QString &out, const QString &err = {})
{
    Invocation invocation;
    invocation.exitStatus = status;
    invocation.standardOutput = out;
    invocation.standardError = err;
    return invocation;
}

// The problem and where to read more: the whole help would push the problem off the screen.
Invocation badUsage(const QString &problem, const QString &command)
{
    // An empty command means that the problem was found before a command was known, so the reader
    // is sent to the general help. A check without inputs gives "korvel-cli: no INPUT given" and
    // then "see korvel-cli check --help".
    const QString help = command.isEmpty() ? kProgram : kProgram + u' ' + command;
    // All three values go into one arg call, which replaces the markers in a single pass. The
    // problem often quotes what the user typed; with chained calls a "%3" inside it would be taken
    // for a marker and filled with the help command.
    return finished(ExitUsage, {}, u"%1: %2\nsee %3 --help\n"_s.arg(kProgram, problem, help));
}

// The usage line names the command; QCommandLineParser would name only the program's path.
QString helpFor(const QCommandLineParser &parser, const QString &command)
{
    // Qt's help starts with a line such as "Usage: /usr/bin/korvel-cli [options] INPUT...".
    // Everything up to the end of [options] is replaced, which gives "Usage: korvel-cli check
    // [options] INPUT...", while the positional arguments that Qt appended stay. Qt prints
    // [options] when the parser has at least one option; that holds because readArguments adds
    // --help before it calls this.
    QString text = parser.helpText();
    const qsizetype lineEnd = text.indexOf(u'\n');
    const QString options = u"[options]"_s;
    // The search stays within the first line, so a mention of [options] further down is not
    // matched. The result is the length of the part to replace: with /usr/bin/korvel-cli the word
    // starts at 27 and is 9 long, so 36 characters go.
    const qsizetype arguments = text.first(lineEnd).indexOf(options) + options.size();
    text.replace(0, arguments, u"Usage: %1 %2 %3"_s.arg(kProgram, command, options));
    return text;
}

// Adds --help and reads the arguments. An invocation to finish with when they are bad or ask
// for help; nothing when the command goes on.
std::optional<Invocation> readArguments(
    QCommandLineParser &parser, const QStringList &arguments, const QString &command)
{
    // The caller must have added its own options and positional arguments by now, since parsing
    // and the help text know only what was added before them. The option returned covers --help
    // and its short form; Qt registers --help-all beside it as an option of its own, hence the
    // second test below.
    const QCommandLineOption help = parser.addHelpOption();
    // QCommandLineParser::process would print and end the program by itself; parse only reports,
    // which leaves the text and the status to the Invocation. It runs before the test for help, so
    // an unknown option next to --help is answered with the error and not with the help.
    if (!parser.parse(arguments))
        return badUsage(parser.errorText(), command);
    if (parser.isSet(help) || parser.isSet(u"help-all"_s))
        return finished(ExitDone, helpFor(parser, command));
    return std::nullopt;
}

// Both ends of the range are included. toInt clears ok for text that is not a whole decimal number
// or does not fit an int, so "12x", "1.5" and "99999999999" give nothing before the range is
// looked at. The caller words the message, because only it knows the option's name.
std::optional<int> boundedNumber(const QString &text, int low, int high)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < low || value > high)
        return std::nullopt;
    return value;
}

// Names are matched exactly, so "CSV" is unknown. OutputFormat::Automatic has no name here and
// cannot be asked for, which lets streamProblem tell a table the user named from a format that was
// left open.
std::optional<OutputFormat> formatNamed(const QString &name)
{
    if (name == u"table")
        return OutputFormat::Table;
    if (name == u"tsv")
        return OutputFormat::Tsv;
    if (name == u"csv")
        return OutputFormat::Csv;
    if (name == u"json")
        return OutputFormat::JsonLines;
    if (name == u"txt")
        return OutputFormat::Text;
    return std::nullopt;
}

// An input of any other name is read as a text list, but an output must name how it is written.
QString outputFormatProblem(const QString &path)
{
    if (formatForPath(path) != ListFormat::Unknown)
        return {};
    return u"'%1' is none of a text list (.txt), an archive (.kv), CSV (.csv) and JSON lines "
           u"(.json, .jsonl)"_s.arg(path);
}

// "http,socks5" as a set; a name that is none of the four is named in the problem.
QString readProtocols(const QString &names, std::optional<ProtocolSet> &target)
{
    // The list is parsed as a whole first, and split again only when that fails, to find the name
    // to blame. For "http, foo" the pieces are "http" and " foo"; the second is trimmed, is not
    // known and is quoted in the message. On failure target is left empty, and the callers drop
    // the options along with it.
    target = protocolsFromNames(names);
    if (target)
        return {};
    for (const QStringView name : QStringView(names).split(u',')) {
        if (!protocolFromName(name.trimmed()))
            return u"unknown protocol '%1' in --protocols; give http, https, socks4 or socks5, "
                   u"separated by commas"_s.arg(name.trimmed());
    }
    // Reached when each piece is a known name by itself and the list still gave no set.
    return u"--protocols needs at least one of http, https, socks4 and socks5"_s;
}

// Gives an empty text when --test-url is absent or good. The URL is kept as typed; testPageUrlOf
// serves only as the test here, so that a bad URL ends as a usage error before any proxy is asked.
QString readTestUrl(const QCommandLineParser &parser, const QCommandLineOption &testUrl,
    const QCommandLineOption &testServer, CheckOptions &check)
{
    if (!parser.isSet(testUrl))
        return {};
    if (parser.isSet(testServer))
        return u"--test-url and --test-server name two test pages; give one"_s;
    check.testUrl = parser.value(testUrl);
    if (!testPageUrlOf(check.testUrl))
        return u"'%1' is not an http:// URL of a HOST or HOST:PORT"_s.arg(check.testUrl);
    return {};
}

// Streaming needs lines that stand on their own, on standard output; a terminal gets TSV too.
QString streamProblem(CheckOptions &check)
{
    // This works on values already stored in check, so parseCheck calls it after it has read
    // OUTPUT, --format and --stream. Without --stream nothing is changed, and an Automatic format
    // stays Automatic.
    if (!check.stream)
        return {};
    if (!check.output.isEmpty())
        return u"--stream writes to standard output, not to OUTPUT"_s;
    if (check.format == OutputFormat::Table)
        return u"--stream cannot write the aligned table, whose widths need every row; use "
               u"tsv, csv, json or txt"_s;
    // The open format has to be settled here. Left alone it would mean the aligned table on a
    // terminal, the very format that was just refused when asked for by name.
    if (check.format == OutputFormat::Automatic)
        check.format = OutputFormat::Tsv;
    return {};
}

// The options of a check run, which check and watch share.
struct RunOptions {
    // The members are complete option objects, so a reader asks the parser with run.threads and a
    // mistyped member fails to compile, where a mistyped string would not. The limits in the help
    // of the number options come from the same constants that readRunOptions checks against, so a
    // change to a constant reaches both.
    QCommandLineOption threads { { u"j"_s, u"threads"_s },
        u"Keep up to THREADS checks in flight (%1 to %2); fewer, with a note, when the "
        u"open-file limit cannot hold them."_s.arg(SettingsStore::kMinThreads)
            .arg(kMaxCommandLineThreads),
        u"THREADS"_s };
    QCommandLineOption timeout { { u"t"_s, u"timeout"_s },
        u"Give up on a request after SECONDS (%1 to %2)."_s.arg(SettingsStore::kMinTimeOut)
            .arg(SettingsStore::kMaxTimeOut),
        u"SECONDS"_s };
    QCommandLineOption protocols { u"protocols"_s,
        u"Try each proxy for these protocols, separated by commas (default: as the settings "
        u"say, all four unless changed). A proxy whose list line names a scheme is tried for "
        u"that scheme's protocols."_s,
        u"http,https,socks4,socks5"_s };
    QCommandLineOption testServer { u"test-server"_s,
        u"The server whose /Korvex.html is asked for through each proxy."_s, u"HOST[:PORT]"_s };
    QCommandLineOption testUrl { u"test-url"_s,
        u"The page asked for through each proxy over HTTP, SOCKS4 and SOCKS5, a whole http:// "
        u"URL, instead of a test server's /Korvex.html."_s,
        u"URL"_s };
    QCommandLineOption httpsTestServer { u"https-test-server"_s,
        u"The TLS server reached through each proxy's CONNECT tunnel for HTTPS; it is asked for "
        u"the test page's path."_s,
        u"HOST[:PORT]"_s };
    QCommandLineOption caFile { u"ca-file"_s,
        u"Trust the certificates in PATH (PEM) for the HTTPS test server instead of the "
        u"system's."_s,
        u"PATH"_s };
    QCommandLineOption proxyCaFile { u"proxy-ca-file"_s,
        u"Trust the certificates in PATH (PEM) for proxies whose own port speaks TLS (list lines "
        u"tls://HOST:PORT) instead of the system's."_s,
        u"PATH"_s };
    QCommandLineOption insecureProxy { u"insecure-proxy"_s,
        u"Take a TLS proxy's certificate without verifying it (a self-signed proxy)."_s };
    QCommandLineOption retries { u"retries"_s,
        u"Try a proxy that timed out or reset the connection again, up to N more times (0 to "
        u"%1; default 0), once every proxy has had its first try."_s.arg(kMaxRetries),
        u"N"_s };
    QCommandLineOption judge { u"judge"_s,
        u"Ask the judge at URL (http or https; e.g. one that korvel-cli judge serves) through "
        u"each working proxy: its anonymity, its exit address, and whether its pages are "
        u"genuine."_s,
        u"URL"_s };
    QCommandLineOption lookupHost { u"lookup-host"_s,
        u"The IP-lookup service that gives locations."_s, u"HOST[:PORT]"_s };
    QCommandLineOption strict { u"strict"_s,
        u"Take every line of a list as a row as it stands, as the window does. Without it, "
        u"blank lines, # comments, lines that name no proxy and repeats are skipped (and "
        u"counted on standard error), fields are trimmed, and spaces, a tab or a # note after "
        u"the port are taken for what they mean."_s };
    QCommandLineOption target { u"target"_s,
        u"Also ask each working proxy for the site at URL, named NAME, which is reached when its "
        u"answer has a 2xx status (or one in status=LOW-HIGH), holds TEXT and matches the "
        u"regular expression RE; method=POST, body=B and header='N: V' change the request; "
        u"speed makes it the speed page too (as --speed does). Repeatable; replaces the "
        u"settings' targets."_s,
        u"NAME=URL[,match=TEXT][,regex=RE]"_s };
    QCommandLineOption targetsFile { u"targets-file"_s,
        u"Read targets from a JSON list of {\"name\", \"url\", \"match\", \"regex\", "
        u"\"status\", \"method\", \"body\", \"headers\", \"speed\"} in PATH."_s,
        u"PATH"_s };
    QCommandLineOption speed { u"speed"_s,
        u"Measure each working proxy's speed by the page at URL (at most 4 MiB, within the "
        u"time-out)."_s,
        u"URL"_s };
    QCommandLineOption locationDb { u"location-db"_s,
        u"Take locations from the offline location database in PATH instead of the one the "
        u"settings name, or of a lookup service."_s,
        u"PATH"_s };

    // A new member has to be listed here as well, or the parser does not know it and answers it as
    // an unknown option; it also needs its reading in readRunOptions. The help prints the options
    // in this order.
    QList<QCommandLineOption> all() const
    {
        return { threads, timeout, protocols, testServer, testUrl, httpsTestServer, caFile,
            proxyCaFile, insecureProxy, retries, judge, lookupHost, locationDb, strict, target,
            targetsFile, speed };
    }
};

// The texts are written to follow a prefix that names the target, as in "target NAME: its URL is
// not an http or https URL". The switch has no default, so a compiler that warns about unhandled
// enumerators points here when TargetError grows. The last return covers a value outside the
// enumeration.
QString targetErrorText(TargetError error)
{
    switch (error) {
    case TargetError::None:
        return {};
    case TargetError::BadName:
        return u"a target needs a NAME of letters, digits, '.', '_' and '-' (at most %1)"_s.arg(
            kMaxNameLength);
    case TargetError::BadUrl:
        return u"its URL is not an http or https URL"_s;
    case TargetError::UnknownKey:
        return u"it has a key other than match, regex, status, method, body, header and speed"_s;
    case TargetError::BadStatus:
        return u"its status is not STATUS or LOW-HIGH from 100 to 599"_s;
    case TargetError::BadPattern:
        return u"its regular expression is not valid"_s;
    case TargetError::PatternTooLong:
        return u"its regular expression is longer than %1 characters"_s.arg(kMaxPatternLength);
    case TargetError::BadMethod:
        return u"its method is not GET or POST"_s;
    case TargetError::BodyWithoutPost:
        return u"it has a body but no method=POST"_s;
    case TargetError::BadHeader:
        return u"a header is not 'Name: value'"_s;
    case TargetError::DuplicateName:
        return u"two targets have this name"_s;
    case TargetError::TooMany:
        return u"there are more than %1 targets"_s.arg(kMaxTargets);
    case TargetError::SecondSpeedPage:
        return u"a run has at most one speed page (a target marked speed, or --speed)"_s;
    case TargetError::BadFile:
        return u"it is not a JSON list of target objects"_s;
    }
    return {};
}

// --target (repeatable) and --targets-file, in that order.
QString readTargetOptions(
    const QCommandLineParser &parser, const RunOptions &run, CheckOptions &check)
{
    // With neither option check.targets is left untouched, so that the settings' targets stay in
    // force. With either one, the list built below takes their place.
    if (!parser.isSet(run.target) && !parser.isSet(run.targetsFile))
        return {};
    // The targets of both options are gathered in a local list, and check.targets is set only
    // after the whole list has passed. An early return therefore leaves no half-filled list
    // behind.
    std::vector<SiteTarget> targets;
    for (const QString &text : parser.values(run.target)) {
        TargetParse parse = parseTargetLine(text);
        if (!parse.target)
            return u"--target '%1': %2"_s.arg(text, targetErrorText(parse.error));
        targets.push_back(std::move(*parse.target));
    }
    for (const QString &path : parser.values(run.targetsFile)) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return u"cannot read %1: %2"_s.arg(path, file.errorString());
        // At most 1 << 20 = 1048576 bytes are read, which bounds the memory one file can take
        // however large it is.
        TargetsParse parse = parseTargetsFile(file.read(1 << 20));
        if (parse.error != TargetError::None)
            return u"%1: target %2: %3"_s.arg(path, parse.where, targetErrorText(parse.error));
        std::move(parse.targets.begin(), parse.targets.end(), std::back_inserter(targets));
    }
    // Up to here each --target and each file has been parsed by itself. A name used twice or too
    // many targets may show only in the joined list, for instance when a --target and a file
    // define the same name, so this check has to follow both loops. It leaves in where the text
    // that tells the user which target is meant.
    QString where;
    if (const TargetError error = checkTargetList(targets, where); error != TargetError::None)
        return u"target %1: %2"_s.arg(where, targetErrorText(error));
    // A target marked speed and --speed would each name a speed page, and a run takes one.
    // checkTargetList sees only the targets, so the clash with the separate option is looked for
    // here.
    const auto speedPage
        = std::find_if(targets.begin(), targets.end(), [](const SiteTarget &t) { return t.speed; });
    if (speedPage != targets.end() && !check.speedUrl.isEmpty())
        return u"target %1: %2"_s.arg(
            speedPage->name, targetErrorText(TargetError::SecondSpeedPage));
    check.targets = std::move(targets);
    return {};
}

// Reads the run options that are set into check; the problem with the first bad one.
QString readRunOptions(const QCommandLineParser &parser, const RunOptions &run, CheckOptions &check)
{
    // An option that is not set gives no problem and leaves its target as it was. A good value is
    // stored; a bad one leaves the target empty and gives the message. The parser is captured by
    // reference, which is enough because the lambda is used only within this function.
    const auto readBounded = [&parser](const QCommandLineOption &option, const QString &name,
                                 int min, int max, std::optional<int> &target) {
        if (!parser.isSet(option))
            return QString();
        target = boundedNumber(parser.value(option), min, max);
        return target ? QString()
                      : u"%1 must be a number from %2 to %3"_s.arg(name).arg(min).arg(max);
    };
    // The braces call readBounded for all three options before the loop looks at the first result,
    // so the later ones are read even when an earlier one is bad. The loop then returns the first
    // problem in the order THREADS, SECONDS, N.
    for (const QString &problem :
        { readBounded(run.threads, u"THREADS"_s, SettingsStore::kMinThreads, kMaxCommandLineThreads,
              check.threads),
            readBounded(run.timeout, u"SECONDS"_s, SettingsStore::kMinTimeOut,
                SettingsStore::kMaxTimeOut, check.timeoutSeconds),
            readBounded(run.retries, u"N"_s, 0, kMaxRetries, check.retries) }) {
        if (!problem.isEmpty())
            return problem;
    }
    if (parser.isSet(run.protocols)) {
        if (const QString problem = readProtocols(parser.value(run.protocols), check.protocols);
            !problem.isEmpty())
            return problem;
    }
    // Pairs of pointers let the three HOST[:PORT] options share one test. The value is stored
    // before it is tested; that is enough, because a problem makes the caller give up the whole
    // Invocation with the value in it.
    for (const auto &[option, target] : { std::pair { &run.testServer, &check.testServer },
             { &run.httpsTestServer, &check.httpsTestServer },
             { &run.lookupHost, &check.lookupHost } }) {
        if (!parser.isSet(*option))
            continue;
        *target = parser.value(*option);
        if (!isValidServerName(*target))
            return u"'%1' is not HOST or HOST:PORT"_s.arg(*target);
    }
    if (const QString problem = readTestUrl(parser, run.testUrl, run.testServer, check);
        !problem.isEmpty())
        return problem;
    // An option written as --ca-file= counts as set, with an empty value. Stored as it is, an
    // empty path would look the same as no option at all, and the user's choice of certificates
    // would be dropped without a word. The other two paths below are tested for the same reason.
    if (parser.isSet(run.caFile)) {
        check.caFile = parser.value(run.caFile);
        if (check.caFile.isEmpty())
            return u"--ca-file needs a PATH"_s;
    }
    if (parser.isSet(run.proxyCaFile)) {
        check.proxyCaFile = parser.value(run.proxyCaFile);
        if (check.proxyCaFile.isEmpty())
            return u"--proxy-ca-file needs a PATH"_s;
    }
    check.insecureProxy = parser.isSet(run.insecureProxy);
    if (parser.isSet(run.locationDb)) {
        // The database and the lookup service are two ways to get the same locations. Giving both
        // is refused, so that neither is ignored in silence.
        if (parser.isSet(run.lookupHost))
            return u"--location-db and --lookup-host name two sources; give one"_s;
        check.locationDatabase = parser.value(run.locationDb);
        if (check.locationDatabase.isEmpty())
            return u"--location-db needs a PATH"_s;
    }
    check.strict = parser.isSet(run.strict);
    if (parser.isSet(run.judge)) {
        check.judgeUrl = parser.value(run.judge);
        if (!judgeUrlOf(check.judgeUrl))
            return u"'%1' is not an http or https URL"_s.arg(check.judgeUrl);
    }
    // The speed page is held to the same rule as the judge's URL, so judgeUrlOf tests both. This
    // block must stay before the call of readTargetOptions, which looks at check.speedUrl; read
    // later, a second speed page would go unnoticed.
    if (parser.isSet(run.speed)) {
        check.speedUrl = parser.value(run.speed);
        if (!judgeUrlOf(check.speedUrl))
            return u"'%1' is not an http or https URL"_s.arg(check.speedUrl);
    }
    return readTargetOptions(parser, run, check);
}

// Declares the options, lets readArguments answer help and syntax errors, and then fills
// invocation.check. After the single values it tests the pairs that depend on each other: -o with
// --format, --passes with --judge, --for with --working-only, and --stream with both OUTPUT and
// the format. The first problem ends the parse, and the half-filled Invocation is dropped in
// favour of the usage error.
Invocation parseCheck(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        u"Checks every proxy of the inputs: the test page through the proxy, timed, and the "
        u"location of its address. Defaults come from Korvel's settings; the options change "
        u"them for this run only."_s);
    parser.addPositionalArgument(u"INPUT"_s,
        u"A table archive (.kv), CSV (.csv), JSON lines (.json, .jsonl) or a text list (.txt, "
        u"or any other name); '-' reads a text list from standard input."_s,
        u"INPUT..."_s);
    const QCommandLineOption output({ u"o"_s, u"output"_s },
        u"Write the results to OUTPUT, a text list, an archive, CSV or JSON lines by its "
        u"extension, instead of standard output."_s,
        u"OUTPUT"_s);
    const QCommandLineOption dropTimeouts(
        u"drop-timeouts"_s, u"Leave out the proxies that did not answer."_s);
    const QCommandLineOption workingOnly(u"working-only"_s,
        u"Keep only the proxies that work over at least one of the protocols tried."_s);
    const QCommandLineOption workingFor(u"for"_s,
        u"With --working-only: keep only those that reached the target NAME."_s, u"NAME"_s);
    const QCommandLineOption format(u"format"_s,
        u"Standard output as an aligned table, TSV, CSV, JSON lines or a text list (default: a "
        u"table on a terminal, TSV otherwise). The table and TSV hold the six columns, then the "
        u"status (with the HTTP status behind it) and the protocols that work. CSV and JSON "
        u"lines hold what the list files of those formats hold: the six columns, delay_ms and "
        u"response_ms (numbers, empty or null for a proxy that did not answer), then the status, "
        u"the protocols, the judge's findings and the scheme and login. txt writes each proxy in "
        u"the form its line gave it (scheme and login too), to feed another tool. On a terminal "
        u"a password shows as ***."_s,
        u"table|tsv|csv|json|txt"_s);
    const QCommandLineOption passes(u"passes"_s,
        u"With --judge: also ask the judge through each working proxy with a GET that carries a "
        u"query parameter, a cookie, a Referer and a User-Agent, and with a POST that carries "
        u"a body; CSV and JSON lines list which arrived unchanged (passes), which not at all "
        u"(passes_stripped) and which changed (passes_rewritten)."_s);
    const QCommandLineOption stream(u"stream"_s,
        u"Write each result to standard output as soon as it is known, in the order the checks "
        u"finish (tsv, csv, json or txt; tsv by default); rows left unchecked are not "
        u"written."_s);
    // These objects are handed to the parser and then used again as keys to ask it for values, so
    // they have to outlive the parse. watch makes a set of its own in the same way.
    const RunOptions run;
    parser.addOption(output);
    parser.addOptions(run.all());
    parser.addOptions({ dropTimeouts, workingOnly, workingFor, format, passes, stream });
    const QString command = u"check"_s;
    if (std::optional<Invocation> answer = readArguments(parser, arguments, command))
        return *answer;

    Invocation invocation;
    invocation.command = Invocation::Command::Check;
    CheckOptions &check = invocation.check;
    check.inputs = parser.positionalArguments();
    if (check.inputs.isEmpty())
        return badUsage(u"no INPUT given"_s, command);
    // "-" is good as an INPUT but not here: leaving out -o already means standard output. An empty
    // name is refused too, because check.output being empty is how the rest of the code,
    // streamProblem among it, recognises standard output.
    if (parser.isSet(output)) {
        check.output = parser.value(output);
        if (check.output.isEmpty() || check.output == u"-")
            return badUsage(u"OUTPUT must be a file; without -o the results go to standard "
                            u"output"_s,
                command);
        if (const QString problem = outputFormatProblem(check.output); !problem.isEmpty())
            return badUsage(problem, command);
        // The extension of OUTPUT has already settled how the file is written. A --format beside
        // it could only repeat that or contradict it.
        if (parser.isSet(format))
            return badUsage(u"--format is for standard output, not for OUTPUT"_s, command);
    }
    if (const QString problem = readRunOptions(parser, run, check); !problem.isEmpty())
        return badUsage(problem, command);
    check.dropTimeouts = parser.isSet(dropTimeouts);
    check.workingOnly = parser.isSet(workingOnly);
    check.passes = parser.isSet(passes);
    // judgeUrl is filled by readRunOptions, so this test has to come after that call. Placed
    // earlier it would find the URL empty and refuse --passes even when --judge was given.
    if (check.passes && check.judgeUrl.isEmpty())
        return badUsage(u"--passes needs --judge URL"_s, command);
    // The name narrows what --working-only keeps, so it is refused without that option. It is
    // stored as typed and is not compared with the targets here, since a run can also take its
    // targets from the settings.
    if (parser.isSet(workingFor)) {
        check.workingFor = parser.value(workingFor);
        if (!check.workingOnly)
            return badUsage(u"--for goes with --working-only"_s, command);
    }
    if (parser.isSet(format)) {
        const std::optional<OutputFormat> named = formatNamed(parser.value(format));
        if (!named)
            return badUsage(u"unknown format '%1'"_s.arg(parser.value(format)), command);
        check.format = *named;
    }
    check.stream = parser.isSet(stream);
    if (const QString problem = streamProblem(check); !problem.isEmpty())
        return badUsage(problem, command);
    return invocation;
}

// Only the names are judged here: there must be two, and the second must have an extension that
// tells how to write it. INPUT may have any name and may be "-", because an unknown extension is
// read as a text list.
Invocation parseConvert(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        u"Reads INPUT and writes its rows to OUTPUT, each a text list (.txt), a table archive "
        u"(.kv), CSV (.csv) or JSON lines (.json, .jsonl) by its extension. A text list keeps "
        u"only the proxies, an archive only the six columns; CSV and JSON lines keep "
        u"everything."_s);
    parser.addPositionalArgument(u"INPUT"_s,
        u"The list to read: an archive (.kv), CSV (.csv), JSON lines (.json, .jsonl), or a "
        u"text list (.txt, or any other name); '-' is a text list on standard input."_s);
    parser.addPositionalArgument(u"OUTPUT"_s,
        u"The list to write (.txt, .kv, .csv, .json or .jsonl), replaced atomically."_s);
    const QString command = u"convert"_s;
    if (std::optional<Invocation> answer = readArguments(parser, arguments, command))
        return *answer;
    const QStringList names = parser.positionalArguments();
    if (names.size() != 2)
        return badUsage(u"convert takes INPUT and OUTPUT"_s, command);
    // Tested ahead of the extension, so that "-" gets this plain message and not one about the
    // extensions of list files.
    if (names[1] == u"-")
        return badUsage(u"OUTPUT must be a file"_s, command);
    if (const QString problem = outputFormatProblem(names[1]); !problem.isEmpty())
        return badUsage(problem, command);
    Invocation invocation;
    invocation.command = Invocation::Command::Convert;
    // The braces fill the struct by position, INPUT first and OUTPUT second. A member added in
    // front of these two would shift both names without a compile error as long as the types fit.
    invocation.convert = { names[0], names[1] };
    return invocation;
}

Invocation parseJudge(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        u"Serves a judge: any GET or POST is answered with a JSON object of the address the "
        u"request came from (remote), its method, headers, query, body and token query "
        u"parameter. Nothing is stored; each request leaves one line on standard error. Ctrl+C "
        u"stops it."_s);
    const QCommandLineOption listen(u"listen"_s,
        u"Listen on ADDRESS:PORT (default %1): an IPv4 address, an IPv6 address in brackets, "
        u"localhost; 0.0.0.0 or [::] for every interface."_s.arg(kDefaultJudgeListen),
        u"ADDRESS:PORT"_s);
    parser.addOption(listen);
    const QString command = u"judge"_s;
    if (std::optional<Invocation> answer = readArguments(parser, arguments, command))
        return *answer;
    if (!parser.positionalArguments().isEmpty())
        return badUsage(u"judge takes no INPUT"_s, command);
    // The default goes through the same parse as an address the user gave. The parsed form is used
    // only to find a bad address now, while the usage error can still be shown; the Invocation
    // carries the text.
    const QString where = parser.isSet(listen) ? parser.value(listen) : kDefaultJudgeListen;
    ListenAddress address;
    if (const QString problem = readListenAddress(where, address); !problem.isEmpty())
        return badUsage(problem, command);
    Invocation invocation;
    invocation.command = Invocation::Command::Judge;
    invocation.judgeListen = where;
    return invocation;
}

// At least one input is needed, and the inputs are kept as typed; no file is opened while parsing.
// The number of countries in the help comes from kTopCountryCount, so the text follows that
// constant.
Invocation parseSummary(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        u"Adds up the rows of the inputs as they stand, without checking them: how many there "
        u"are and how many work, by status, and over the working rows by protocol, anonymity, "
        u"country (the %1 with the most) and delay. On a terminal the delays are drawn as "
        u"bars."_s.arg(kTopCountryCount));
    parser.addPositionalArgument(u"INPUT"_s,
        u"A table archive (.kv), CSV (.csv), JSON lines (.json, .jsonl) or a text list (.txt, "
        u"or any other name); '-' reads a text list from standard input."_s,
        u"INPUT..."_s);
    const QCommandLineOption format(u"format"_s,
        u"text (the default): aligned sections on a terminal, otherwise a line of "
        u"tab-separated fields per figure; json: one JSON object on one line."_s,
        u"text|json"_s);
    parser.addOption(format);
    const QString command = u"summary"_s;
    if (std::optional<Invocation> answer = readArguments(parser, arguments, command))
        return *answer;
    Invocation invocation;
    invocation.command = Invocation::Command::Summary;
    SummaryOptions &summary = invocation.summary;
    summary.inputs = parser.positionalArguments();
    if (summary.inputs.isEmpty())
        return badUsage(u"no INPUT given"_s, command);
    if (parser.isSet(format)) {
        // "text" needs no branch of its own, because it leaves summary.format at the struct's
        // default. The last branch refuses only a name that is neither of the two.
        const QString name = parser.value(format);
        if (name == u"json")
            summary.format = SummaryOptions::Format::Json;
        else if (name != u"text")
            return badUsage(u"unknown format '%1'; give text or json"_s.arg(name), command);
    }
    return invocation;
}

// "30s", "10m", "1h": a whole number of seconds, minutes or hours, from a second to a week.
std::optional<std::chrono::seconds> durationNamed(const QString &text)
{
    // 7 * 24 * 3600 = 604800 seconds. "168h" gives 168 * 3600 = 604800 and is still taken; "169h"
    // gives 608400 and is not.
    constexpr qint64 kMaxSeconds = 7 * 24 * 3600;
    // Two characters are the least that can hold a digit and a unit. The upper limit leaves at
    // most nine digits, so the largest product below is 999999999 * 3600 = 3599999996400, which a
    // qint64 holds with ease. The multiplication therefore cannot overflow ahead of the range
    // test.
    if (text.size() < 2 || text.size() > 10)
        return std::nullopt;
    const QChar unit = text.back();
    // A unit other than s, m or h gives the factor 0, which marks the text as bad just below.
    // Capital letters are not taken.
    const qint64 factor = unit == u's' ? 1 : unit == u'm' ? 60 : unit == u'h' ? 3600 : 0;
    const QStringView count = QStringView(text).chopped(1);
    if (factor == 0)
        return std::nullopt;
    // toLongLong alone would also accept a sign or blanks around the number. Checking each
    // character keeps "+5m", " 5m" and "1.5h" out, and it means that the conversion below cannot
    // fail.
    for (const QChar digit : count) {
        if (digit < u'0' || digit > u'9')
            return std::nullopt;
    }
    // "10m" gives 10 * 60 = 600 seconds. "0s" passes the digit test but gives 0, and the range
    // test refuses it.
    const qint64 seconds = count.toLongLong() * factor;
    if (seconds < 1 || seconds > kMaxSeconds)
        return std::nullopt;
    return std::chrono::seconds(seconds);
}

// --metrics ADDRESS:PORT, on loopback; the problem, or empty.
QString readMetricsAddress(const QCommandLineParser &parser, QString &target)
{
    // The option is looked up by its name, so the command's parser must have added
    // metricsOption(), as watch and serve do. Without the option on the command line, target keeps
    // what it held and no problem is reported.
    if (!parser.isSet(u"metrics"_s))
        return {};
    target = parser.value(u"metrics"_s);
    ListenAddress where;
    if (const QString problem = readListenAddress(target, where); !problem.isEmpty())
        return problem;
    // readListenAddress is also used for addresses open to other hosts, so the restriction to
    // loopback has to be made here. The --metrics option comes with no token of its own; the
    // message sends those who need other hosts to the web command, which has one.
    if (!where.address.isLoopback())
        return u"--metrics serves on loopback only, such as 127.0.0.1:9101; korvel-cli web "
               u"serves the pool's metrics with a token"_s;
    return {};
}

// A function, because watch and serve both declare this option. readMetricsAddress finds it by the
// name written here, so the two have to change together.
QCommandLineOption metricsOption()
{
    return { u"metrics"_s,
        u"Serve this command's own counters at http://ADDRESS:PORT/metrics in the Prometheus "
        u"text format (a loopback address)."_s,
        u"ADDRESS:PORT"_s };
}

// A vantage names where checks are made from: a short name of letters, digits, '.', '_' and
// '-', and only for a server's pool.
QString readVantage(const QCommandLineParser &parser, const QString &pool, QString &vantage)
{
    // The pool must have been read before this is called, because whether a vantage is allowed
    // depends on the kind of pool. Without the option vantage keeps its default, and a file pool
    // is then no problem.
    if (!parser.isSet(u"vantage"_s))
        return {};
    vantage = parser.value(u"vantage"_s);
    // Static, so that the pattern object is built once and kept between calls. {1,64} refuses an
    // empty name as well as one of 65 characters.
    static const QRegularExpression name(u"^[A-Za-z0-9._-]{1,64}$"_s);
    if (!name.match(vantage).hasMatch())
        return u"--vantage takes a NAME of at most 64 letters, digits, '.', '_' and '-'"_s;
    if (!isServerPool(pool))
        return u"--vantage needs a postgresql:// pool"_s;
    return {};
}

// Takes the run options that check takes, plus its own for the pool and the timing of the rounds.
// The sources are only named here: neither the lists nor the sources file are opened, so a missing
// one is not found by this parser.
Invocation parseWatch(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        u"Keeps a pool of proxies fresh, round after round: each round reads every SOURCE and "
        u"adds its proxies to the pool, then checks the proxies that are due (new ones at once, "
        u"the others again after --recheck-after, those that keep failing less and less often) "
        u"and writes each result to the pool as it comes. One line per round goes to standard "
        u"output. Runs until Ctrl+C, which lets the checks in flight finish; a second Ctrl+C "
        u"ends them at once. Defaults come from Korvel's settings, as for check."_s);
    parser.addPositionalArgument(u"SOURCE"_s,
        u"A list file, read as check reads its inputs, or an http:// or https:// URL of a list "
        u"in the format of the URL path's extension (a text list otherwise). A URL that names "
        u"a user and no password (https://reader@host/list) takes the password from the "
        u"environment variable KORVEL_SOURCE_PASSWORD."_s,
        u"SOURCE..."_s);
    const QCommandLineOption pool(u"pool"_s,
        u"The pool, an SQLite file, created when missing; it holds everything the rounds "
        u"learn, so that a watch stopped and started again goes on where it was. A "
        u"postgresql:// URI (libpq's, with its PG* variables and .pgpass) names a pool on a "
        u"server that checkers on many machines share."_s,
        u"FILE"_s);
    const QCommandLineOption every(u"every"_s,
        u"Start a round every DURATION, a number followed by s, m or h (default 10m); the "
        u"first starts at once, and one that runs longer is followed at once by the next."_s,
        u"DURATION"_s);
    const QCommandLineOption recheckAfter(u"recheck-after"_s,
        u"Check a working proxy again after DURATION (default 10m); one that failed k times "
        u"in a row waits 2^k times as long, up to a limit."_s,
        u"DURATION"_s);
    const QCommandLineOption sourcesFile(u"sources-file"_s,
        u"Also read the sources in FILE, one a line (blank lines and lines starting with # "
        u"skipped). A URL's login and key are safe there, not on the command line, which any "
        u"user of the machine can read."_s,
        u"FILE"_s);
    const QCommandLineOption exitOnError(u"exit-on-error"_s,
        u"End with status 1 when the pool cannot be written for lack of space, instead of "
        u"saying so once and trying again each round."_s);
    const QCommandLineOption vantage(u"vantage"_s,
        u"With a postgresql:// pool: the name this checker's checks are kept under (default: "
        u"the host name); checkers of one vantage share the work."_s,
        u"NAME"_s);
    const QCommandLineOption lease(u"lease"_s,
        u"With a postgresql:// pool: how long the proxies this checker takes stay its own "
        u"(default 5m); those of a checker that died go to another after it."_s,
        u"DURATION"_s);
    const RunOptions run;
    parser.addOptions({ pool, every, recheckAfter, sourcesFile, exitOnError, vantage, lease });
    parser.addOptions(run.all());
    parser.addOption(metricsOption());
    const QString command = u"watch"_s;
    if (std::optional<Invocation> answer = readArguments(parser, arguments, command))
        return *answer;
    Invocation invocation;
    invocation.command = Invocation::Command::Watch;
    WatchOptions &watch = invocation.watch;
    watch.sources = parser.positionalArguments();
    watch.sourcesFile = parser.value(sourcesFile);
    watch.exitOnError = parser.isSet(exitOnError);
    // Sources may come from the arguments, from --sources-file or from both, and only their
    // complete absence is an error. value gives an empty text for an option that was not given, so
    // this test needs no isSet.
    if (watch.sources.isEmpty() && watch.sourcesFile.isEmpty())
        return badUsage(u"no SOURCE given"_s, command);
    if (watch.sources.contains(u"-"_s))
        return badUsage(
            u"a SOURCE is read at every round; standard input can be read once"_s, command);
    // Read ahead of --vantage, since readVantage below has to know whether the pool is on a
    // server. There is no default pool, so leaving out --pool ends here just as an empty name
    // does.
    watch.pool = parser.value(pool);
    if (watch.pool.isEmpty() || watch.pool == u"-")
        return badUsage(u"watch needs --pool FILE"_s, command);
    // Pairs of pointers let the three durations share one reading and one message. An option that
    // is not given leaves the default in WatchOptions. The text is fetched from the parser once
    // more for the message, because durationNamed gives only an empty result for a bad one.
    for (const auto &[option, target] : { std::pair { &every, &watch.every },
             { &recheckAfter, &watch.recheckAfter }, { &lease, &watch.lease } }) {
        if (!parser.isSet(*option))
            continue;
        const std::optional<std::chrono::seconds> duration = durationNamed(parser.value(*option));
        if (!duration)
            return badUsage(
                u"'%1' is not a DURATION such as 30s, 10m or 1h, of at most a week"_s.arg(
                    parser.value(*option)),
                command);
        *target = *duration;
    }
    if (const QString problem = readVantage(parser, watch.pool, watch.vantage); !problem.isEmpty())
        return badUsage(problem, command);
    // The reader that check uses fills watch.run here, so a run option has the same limits and
    // messages in both commands. What parseCheck tests after that call, such as --passes, belongs
    // to check alone.
    if (const QString problem = readRunOptions(parser, run, watch.run); !problem.isEmpty())
        return badUsage(problem, command);
    if (const QString problem = readMetricsAddress(parser, watch.metrics); !problem.isEmpty())
        return badUsage(problem, command);
    return invocation;
}

// The options of pool, by their names.
Invocation readPoolOptions(const QCommandLineParser &parser, const QString &command)
{
    // These names and the literals further down must match the options that parsePool declares.
    // The lookup goes by text, so the compiler does not notice when one side is renamed.
    const QString minUptime = u"min-uptime"_s, protocol = u"protocol"_s, anonymity = u"anonymity"_s,
                  format = u"format"_s;
    Invocation invocation;
    invocation.command = Invocation::Command::Pool;
    PoolOptions &pool = invocation.pool;
    const QStringList names = parser.positionalArguments();
    if (names.size() != 1 || names[0].isEmpty())
        return badUsage(u"pool takes one FILE"_s, command);
    pool.pool = names[0];
    if (parser.isSet(minUptime)) {
        bool ok = false;
        const double percent = parser.value(minUptime).toDouble(&ok);
        if (!ok || !(percent >= 0 && percent <= 100))
            return badUsage(u"--min-uptime must be a percentage from 0 to 100"_s, command);
        // The option is a percentage but the field is a share: 95 is stored as 0.95. When the
        // option is missing the field keeps its default.
        pool.minUptime = percent / 100;
    }
    if (parser.isSet(protocol)) {
        pool.protocol = protocolFromName(parser.value(protocol));
        if (!pool.protocol)
            return badUsage(u"unknown protocol '%1'; give http, https, socks4 or socks5"_s.arg(
                                parser.value(protocol)),
                command);
    }
    if (parser.isSet(anonymity)) {
        // Two results are refused: a word that anonymityFromCode does not know, and one that it
        // reads as Anonymity::Unknown, which is no degree of anonymity to filter by. The optional
        // must be tested before it is dereferenced, and the order of the two conditions sees to
        // that.
        pool.anonymity = anonymityFromCode(parser.value(anonymity));
        if (!pool.anonymity || *pool.anonymity == Anonymity::Unknown)
            return badUsage(u"unknown anonymity '%1'; give transparent, anonymous or elite"_s.arg(
                                parser.value(anonymity)),
                command);
    }
    pool.workingOnly = parser.isSet(u"working-only"_s);
    if (parser.isSet(u"for"_s)) {
        pool.reached = parser.value(u"for"_s);
        if (pool.reached.isEmpty())
            return badUsage(u"--for needs a target NAME"_s, command);
    }
    if (const QString problem = readVantage(parser, pool.pool, pool.vantage); !problem.isEmpty())
        return badUsage(problem, command);
    pool.allVantages = parser.isSet(u"all-vantages"_s);
    if (parser.isSet(format)) {
        const QString name = parser.value(format);
        if (name == u"csv")
            pool.format = PoolOptions::Format::Csv;
        else if (name == u"json")
            pool.format = PoolOptions::Format::JsonLines;
        else if (name != u"txt")
            return badUsage(u"unknown format '%1'; give txt, csv or json"_s.arg(name), command);
    }
    // Has to follow the reading of --format. Text is also what applies when no format is given, so
    // --all-vantages alone is refused too: a list with one proxy a line has no place for columns
    // per vantage.
    if (pool.allVantages && pool.format == PoolOptions::Format::Text)
        return badUsage(u"--all-vantages adds columns: give --format csv or json"_s, command);
    if (pool.allVantages && !isServerPool(pool.pool))
        return badUsage(u"--all-vantages needs a postgresql:// pool"_s, command);
    return invocation;
}

// Only declares the options and answers help; readPoolOptions then reads the values from the
// parser by name. The option objects made here are therefore not passed on, and a new option needs
// a change in both functions.
Invocation parsePool(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        u"Lists the proxies of a pool that watch keeps, best first: by the share of their "
        u"checks over the last day that worked, then by the median delay of those that "
        u"worked. Nothing is checked or changed."_s);
    parser.addPositionalArgument(u"FILE"_s, u"The pool, a file that watch writes."_s);
    const QCommandLineOption minUptime(u"min-uptime"_s,
        u"Only the proxies whose checks over the last day worked at least PERCENT (0 to 100) "
        u"of the time."_s,
        u"PERCENT"_s);
    const QCommandLineOption protocol(u"protocol"_s,
        u"Only the proxies whose last check found them working over this protocol."_s,
        u"http|https|socks4|socks5"_s);
    const QCommandLineOption anonymity(u"anonymity"_s,
        u"Only the proxies the judge last found this anonymous."_s,
        u"transparent|anonymous|elite"_s);
    const QCommandLineOption workingOnly(
        u"working-only"_s, u"Only the proxies whose last check worked."_s);
    const QCommandLineOption format(u"format"_s,
        u"txt (the default): one proxy a line in the form its list gave it; csv or json (JSON "
        u"lines): the fields of the list files and uptime_hour, uptime_day, uptime_week "
        u"(percentages), median_delay_ms, first_seen, last_seen, last_checked (ISO 8601, UTC) "
        u"and checks. On a terminal a password shows as ***."_s,
        u"txt|csv|json"_s);
    const QCommandLineOption reached(u"for"_s,
        u"Only the proxies whose last check reached the target site NAME (from the vantage, "
        u"with --vantage)."_s,
        u"NAME"_s);
    const QCommandLineOption vantage(u"vantage"_s,
        u"With a postgresql:// pool: by the checks made from this vantage only."_s, u"NAME"_s);
    const QCommandLineOption allVantages(u"all-vantages"_s,
        u"With a postgresql:// pool and csv or json: uptime_day and median_delay_ms of each "
        u"vantage too, as uptime_day@NAME and median_delay_ms@NAME."_s);
    parser.addOptions(
        { minUptime, protocol, anonymity, workingOnly, reached, format, vantage, allVantages });
    const QString command = u"pool"_s;
    if (std::optional<Invocation> answer = readArguments(parser, arguments, command))
        return *answer;
    return readPoolOptions(parser, command);
}

// A plain char array, because qgetenv takes a C string; readServeOptions converts it for messages.
// The help of --auth spells the same name out, so a new name has to be written there too.
constexpr char kLoginVariable[] = "KORVEL_SERVE_AUTH";

// USER:PASS, each half non-empty and at most 255 bytes, as SOCKS5 carries them.
std::optional<ProxyLogin> loginOf(const QString &text)
{
    // The first colon divides the login, so a password may contain colons but a user name cannot:
    // "bob:a:b" gives the user "bob" and the password "a:b".
    const qsizetype colon = text.indexOf(u':');
    // A missing colon gives -1 and a leading one 0, and both are refused before first(colon) is
    // evaluated; a colon at the very end means an empty password. The limit counts UTF-8 bytes and
    // not characters, because SOCKS5 keeps each length in a single byte: 128 times "é" is 256
    // bytes and too long.
    if (colon <= 0 || colon == text.size() - 1 || text.first(colon).toUtf8().size() > 255
        || text.sliced(colon + 1).toUtf8().size() > 255)
        return std::nullopt;
    return ProxyLogin { text.first(colon), text.sliced(colon + 1) };
}

// The first line of the file, without its line end; nothing, with the reason, when it cannot
// be read.
std::optional<QString> loginFileText(const QString &path, QString *problem)
{
    QFile file(path);
    // isFile is asked ahead of open, so a directory or a named pipe is never opened; opening a
    // pipe could wait for a writer. In that case error() is still NoError, as nothing has been
    // tried, and the message says "not a file". This also covers a path that does not exist.
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        *problem = u"cannot read the login file %1: %2"_s.arg(printableText(path),
            file.error() == QFileDevice::NoError ? u"not a file"_s : file.errorString());
        return std::nullopt;
    }
    // At most 1024 bytes are taken, however long the line is. The longest login that loginOf
    // accepts is 255 + 1 + 255 = 511 bytes, so one of proper length fits together with its line
    // end.
    QByteArray line = file.readLine(1024);
    // A loop, so that both characters of a CRLF line end are removed. Blanks at the end stay,
    // since they can belong to the password. An empty file leaves an empty text, which the caller
    // then refuses as a login.
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return QString::fromUtf8(line);
}

// The options of serve, by their names. The login's text is never part of a message.
Invocation readServeOptions(const QCommandLineParser &parser, const QString &command)
{
    Invocation invocation;
    invocation.command = Invocation::Command::Serve;
    ServeOptions &serve = invocation.serve;
    if (!parser.positionalArguments().isEmpty())
        return badUsage(u"serve takes no INPUT; name the pool with --pool FILE"_s, command);
    serve.pool = parser.value(u"pool"_s);
    if (serve.pool.isEmpty())
        return badUsage(u"serve needs --pool FILE"_s, command);
    if (parser.isSet(u"listen"_s))
        serve.listen = parser.value(u"listen"_s);
    // Parsed even when the default address is used, because the last test of this function needs
    // to know whether the address is loopback. The struct keeps the text.
    ListenAddress where;
    if (const QString problem = readListenAddress(serve.listen, where); !problem.isEmpty())
        return badUsage(problem, command);
    if (parser.isSet(u"pick"_s)) {
        const QString name = parser.value(u"pick"_s);
        if (name == u"round-robin")
            serve.pick = ServeOptions::Pick::RoundRobin;
        else if (name == u"random")
            serve.pick = ServeOptions::Pick::Random;
        else if (name != u"fastest")
            return badUsage(
                u"unknown pick '%1'; give fastest, round-robin or random"_s.arg(name), command);
    }
    if (parser.isSet(u"protocol"_s)) {
        serve.protocol = protocolFromName(parser.value(u"protocol"_s));
        if (!serve.protocol)
            return badUsage(u"unknown protocol '%1'; give http, https, socks4 or socks5"_s.arg(
                                parser.value(u"protocol"_s)),
                command);
    }
    if (parser.isSet(u"auth"_s) && parser.isSet(u"auth-file"_s))
        return badUsage(u"give the login with --auth or --auth-file, not both"_s, command);
    // Stays empty only when no source gives a login. An empty --auth still sets it, to an empty
    // text that loginOf refuses, so a slip such as an unset shell variable ends in an error and
    // not in a proxy without a login. from remembers the source, so that the message can name it
    // without quoting the login.
    std::optional<QString> login;
    QString from = u"--auth"_s;
    if (parser.isSet(u"auth"_s)) {
        login = parser.value(u"auth"_s);
    } else if (parser.isSet(u"auth-file"_s)) {
        from = u"--auth-file"_s;
        QString problem;
        login = loginFileText(parser.value(u"auth-file"_s), &problem);
        if (!login)
            return badUsage(problem, command);
    } else if (const QByteArray variable = qgetenv(kLoginVariable); !variable.isEmpty()) {
        // The environment is asked last, only when neither option is given, so an option overrides
        // a variable left set in the shell. Unlike an empty --auth, an empty variable counts as
        // not set.
        from = QString::fromLatin1(kLoginVariable);
        login = QString::fromUtf8(variable);
    }
    if (login) {
        serve.login = loginOf(*login);
        if (!serve.login)
            return badUsage(
                u"%1 takes USER:PASS, each non-empty and at most 255 bytes"_s.arg(from), command);
    }
    serve.allowPrivate = parser.isSet(u"allow-private"_s);
    // Each name serves both as the key for the parser and as part of the message, so the two
    // cannot differ. A limit that is not given keeps the default in ServeOptions.
    for (const auto &[name, target] : { std::pair { u"max-connections"_s, &serve.maxConnections },
             std::pair { u"max-per-peer"_s, &serve.maxPerPeer } }) {
        if (!parser.isSet(name))
            continue;
        const std::optional<int> number = boundedNumber(parser.value(name), 1, 1000000);
        if (!number)
            return badUsage(u"--%1 takes a number from 1 to 1000000"_s.arg(name), command);
        *target = *number;
    }
    if (const QString problem = readMetricsAddress(parser, serve.metrics); !problem.isEmpty())
        return badUsage(problem, command);
    if (const QString problem = readVantage(parser, serve.pool, serve.vantage); !problem.isEmpty())
        return badUsage(problem, command);
    // Anyone who can reach another address could use the proxy: only loopback goes without.
    const bool loopback = where.address.isLoopback();
    if (!loopback && !serve.login)
        return badUsage(u"listening on %1 needs --auth USER:PASS; without a login only loopback "
                        u"addresses are served"_s.arg(serve.listen),
            command);
    return invocation;
}

// Declares the options and leaves their values to readServeOptions, which asks for them by the
// names given here; metrics and vantage are looked up by their shared readers. The default address
// in the help is plain text, so it has to be kept in step with the default in ServeOptions by
// hand.
Invocation parseServe(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        u"Serves a local rotating proxy: HTTP (forward requests and CONNECT) and SOCKS5 on one "
        u"port, each new client connection sent out through a proxy of the pool whose last "
        u"check worked; one that fails is skipped (up to three are tried) and its failure noted "
        u"in the pool. Destinations on loopback, private, link-local and other reserved "
        u"addresses, and names that resolve to them, are refused. Each connection leaves one "
        u"line on standard error. Ctrl+C stops it."_s);
    const QCommandLineOption pool(u"pool"_s, u"The pool, a file that watch writes."_s, u"FILE"_s);
    const QCommandLineOption listen(u"listen"_s,
        u"Listen on ADDRESS:PORT (default 127.0.0.1:8899); an address other than loopback "
        u"needs --auth."_s,
        u"ADDRESS:PORT"_s);
    const QCommandLineOption pick(u"pick"_s,
        u"How an upstream is chosen: fastest (the lowest median delay, the default), "
        u"round-robin or random."_s,
        u"fastest|round-robin|random"_s);
    const QCommandLineOption protocol(u"protocol"_s,
        u"Only upstreams whose last check worked over this protocol, used over it."_s,
        u"http|https|socks4|socks5"_s);
    const QCommandLineOption auth(u"auth"_s,
        u"Every client must give this login (HTTP Proxy-Authorization Basic, SOCKS5 "
        u"username/password). Other users of the machine can read a command line: prefer "
        u"--auth-file or the environment variable KORVEL_SERVE_AUTH."_s,
        u"USER:PASS"_s);
    const QCommandLineOption authFile(u"auth-file"_s,
        u"Take the login USER:PASS from the first line of FILE instead."_s, u"FILE"_s);
    const QCommandLineOption allowPrivate(
        u"allow-private"_s, u"Also forward to loopback, private and other reserved addresses."_s);
    const QCommandLineOption vantage(u"vantage"_s,
        u"With a postgresql:// pool: only the proxies whose last check from this vantage "
        u"worked; the failures met are noted as its checks."_s,
        u"NAME"_s);
    const QCommandLineOption maxConnections(u"max-connections"_s,
        u"Serve at most N connections at once; more are answered 503 (default: as many as the "
        u"open-file limit holds, up to 16384)."_s,
        u"N"_s);
    const QCommandLineOption maxPerPeer(u"max-per-peer"_s,
        u"Serve at most N connections at once from one address (default 1024), of which at "
        u"most 256 may still be short of a whole request."_s,
        u"N"_s);
    parser.addOptions({ pool, listen, pick, protocol, auth, authFile, allowPrivate, maxConnections,
        maxPerPeer, metricsOption(), vantage });
    const QString command = u"serve"_s;
    if (std::optional<Invocation> answer = readArguments(parser, arguments, command))
        return *answer;
    return readServeOptions(parser, command);
}

// "https://host[:port]" and nothing more: the form a browser sends in Origin.
bool isOrigin(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && (url.scheme() == u"http" || url.scheme() == u"https")
        && !url.host().isEmpty() && url.path().isEmpty() && !url.hasQuery() && !url.hasFragment()
        && url.userInfo().isEmpty() && url.toString(QUrl::FullyEncoded) == text;
}

// The options of web, by their names. The token's file is read when the command runs.
Invocation readWebOptions(const QCommandLineParser &parser, const QString &command)
{
    Invocation invocation;
    invocation.command = Invocation::Command::Web;
    WebOptions &web = invocation.web;
    if (!parser.positionalArguments().isEmpty())
        return badUsage(u"web takes no INPUT; name the pool with --pool FILE"_s, command);
    web.pool = parser.value(u"pool"_s);
    if (web.pool.isEmpty())
        return badUsage(u"web needs --pool FILE"_s, command);
    if (parser.isSet(u"listen"_s))
        web.listen = parser.value(u"listen"_s);
    ListenAddress where;
    if (const QString problem = readListenAddress(web.listen, where); !problem.isEmpty())
        return badUsage(problem, command);
    // value gives an empty text both for a missing option and for an empty one. isSet tells them
    // apart, so that "--token-file=" is an error and does not quietly mean serving without a
    // token. --allow-origin below is handled the same way.
    web.tokenFile = parser.value(u"token-file"_s);
    if (parser.isSet(u"token-file"_s) && web.tokenFile.isEmpty())
        return badUsage(u"--token-file needs a FILE"_s, command);
    web.showLogins = parser.isSet(u"show-logins"_s);
    web.allowOrigin = parser.value(u"allow-origin"_s);
    if (parser.isSet(u"allow-origin"_s) && !isOrigin(web.allowOrigin))
        return badUsage(u"'%1' is not an origin such as https://example.com or "
                        u"http://127.0.0.1:3000"_s.arg(web.allowOrigin),
            command);
    // The same rule as for serve, with a token in place of the login: only an address that other
    // hosts cannot reach may go without. It needs the address parsed above and the token file's
    // name, so it follows both.
    if (!where.address.isLoopback() && web.tokenFile.isEmpty())
        return badUsage(u"listening on %1 needs --token-file FILE; without a token only loopback "
                        u"addresses are served"_s.arg(web.listen),
            command);
    // Holds on loopback too, since other users of the same machine can connect there. The passing
    // test above is therefore not enough once the proxies' logins are part of the answers.
    if (web.showLogins && web.tokenFile.isEmpty())
        return badUsage(u"--show-logins needs --token-file FILE: logins are shown only to those "
                        u"who give the token"_s,
            command);
    return invocation;
}

// Only declares the options; readWebOptions looks them up by these names and makes the tests that
// combine them. Unlike watch and serve it adds no --metrics, because /metrics is already among the
// pages it serves.
Invocation parseWeb(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        u"Serves a pool read-only over HTTP: a JSON API (/api/proxies, /api/random, "
        u"/api/proxies/ADDRESS:PORT, /api/stats, /api/sources), Prometheus metrics (/metrics) "
        u"and a web page (/). The pool is read again every few seconds, so that a watch on the "
        u"same file keeps the answers current; nothing is written to it. Ctrl+C stops it."_s);
    const QCommandLineOption pool(u"pool"_s, u"The pool, a file that watch writes."_s, u"FILE"_s);
    const QCommandLineOption listen(u"listen"_s,
        u"Listen on ADDRESS:PORT (default 127.0.0.1:8898); an address other than loopback "
        u"needs --token-file."_s,
        u"ADDRESS:PORT"_s);
    const QCommandLineOption tokenFile(u"token-file"_s,
        u"Every request must carry the token in FILE (at least 16 characters; a line end "
        u"after it is left out): 'Authorization: Bearer TOKEN', or the page's login."_s,
        u"FILE"_s);
    const QCommandLineOption showLogins(u"show-logins"_s,
        u"Show the proxies' own logins in the answers (only with --token-file)."_s);
    const QCommandLineOption allowOrigin(u"allow-origin"_s,
        u"Let pages of ORIGIN (such as https://dashboard.example) read the answers (CORS)."_s,
        u"ORIGIN"_s);
    parser.addOptions({ pool, listen, tokenFile, showLogins, allowOrigin });
    const QString command = u"web"_s;
    if (std::optional<Invocation> answer = readArguments(parser, arguments, command))
        return *answer;
    return readWebOptions(parser, command);
}

Invocation parsePoolCopy(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        u"Copies a pool whole, its proxies, sources and every check, into a pool that holds no "
        u"proxy yet: an SQLite file (made when missing) or a postgresql:// URI."_s);
    parser.addPositionalArgument(u"FROM"_s, u"The pool to copy, read and left as it is."_s);
    parser.addPositionalArgument(u"TO"_s, u"The empty pool to copy it into."_s);
    const QString command = u"pool-copy"_s;
    if (std::optional<Invocation> answer = readArguments(parser, arguments, command))
        return *answer;
    const QStringList names = parser.positionalArguments();
    // Only the names are tested here: two of them, neither empty. Whether FROM exists and TO holds
    // no proxy cannot be told from the text and is not tested while parsing. As for convert, the
    // names are then stored by position, the source first.
    if (names.size() != 2 || names[0].isEmpty() || names[1].isEmpty())
        return badUsage(u"pool-copy takes FROM and TO"_s, command);
    Invocation invocation;
    invocation.command = Invocation::Command::PoolCopy;
    invocation.poolCopy = { names[0], names[1] };
    return invocation;
}

} // namespace

// Expects the program's name at index 0 and the command at index 1, as
// QCoreApplication::arguments() gives them. Each command has a parser of its own, so an option
// belongs to one command and must follow its name; in front of it, only the help and version words
// below are understood.
Invocation parseCommandLine(const QStringList &arguments)
{
    // value, unlike operator[], gives an empty text when the index is past the end, so a start
    // without arguments needs no test of its own here. It falls through all the comparisons to the
    // "no command given" answer.
    const QString first = arguments.value(1);
    // The command's own parser sees the program name and the arguments after the command.
    QStringList rest = arguments.mid(2);
    // QCommandLineParser skips the first entry as the program's name. Without this line it would
    // skip the first real argument: {korvel-cli, check, a.txt} has to become {korvel-cli, a.txt},
    // not {a.txt}.
    rest.prepend(arguments.value(0));
    if (first == u"check")
        return parseCheck(rest);
    if (first == u"convert")
        return parseConvert(rest);
    if (first == u"judge")
        return parseJudge(rest);
    if (first == u"summary")
        return parseSummary(rest);
    if (first == u"pool")
        return parsePool(rest);
    if (first == u"watch")
        return parseWatch(rest);
    if (first == u"serve")
        return parseServe(rest);
    if (first == u"web")
        return parseWeb(rest);
    if (first == u"pool-copy")
        return parsePoolCopy(rest);
    // These words ask for the general help only in the place of the command. In "korvel-cli check
    // --help" the first word is check, so the command's own parser answers.
    if (first == u"-h" || first == u"--help" || first == u"-?" || first == u"help")
        return finished(ExitDone, overview());
    if (first == u"-v" || first == u"--version") {
        // The database a run uses unless the settings or --location-db name another: tells an
        // installed copy from the source tree's.
        const QString database = defaultDatabasePath();
        // The path is shown only when a regular file is there, and "none" stands for anything
        // else. The file is looked at but not opened, so this tells where the database is and not
        // whether it can be read.
        return finished(ExitDone,
            u"%1 %2\nlocation database: %3\n"_s.arg(kProgram, QStringLiteral(KORVEL_VERSION),
                QFileInfo(database).isFile() ? database : u"none"_s));
    }
    // No argument and an empty one ("") look the same at this point and get the same answer. Both
    // calls below pass an empty command, so the message points to the general help.
    if (first.isEmpty())
        return badUsage(u"no command given"_s, {});
    return badUsage(u"unknown command '%1'"_s.arg(first), {});
}

// Overwrites the text where it stands, so the memory must be writable, as the strings of argv are,
// and end in a null character. The length stays the same: "bob:pw" becomes six asterisks. Whatever
// is still needed from the argument has to be copied before this call, because the text cannot be
// brought back.
void hideArgument(char *argument)
{
    for (char *c = argument; *c; ++c)
        *c = '*';
}

} // namespace korvel::cli

#include "cli/command_line.h"
#include "cli/exit_status.h"
#include "cli/open_files.h"
#include "cli/progress_line.h"
#include "location/host_name.h"

#include <gtest/gtest.h>

using namespace korvel;
using namespace korvel::cli;
using namespace Qt::StringLiterals;

namespace {

// The list is taken by value, so adding to it leaves the caller's case unchanged.
Invocation parse(QStringList arguments)
{
    // The parser gets its list as argv has it, with the program name first. Without this line the
    // subcommand would stand in the name's place.
    arguments.prepend(u"korvel-cli"_s);
    return parseCommandLine(arguments);
}

TEST(CommandLine, CheckTakesEveryOption)
{
    // Options follow and surround the inputs on purpose: "-" must be kept as an input in its place
    // between two files, not be read as an option. No value here is a default a reader could
    // mistake for parsed input without the unset test further down.
    const Invocation invocation = parse({ u"check"_s, u"a.txt"_s, u"-"_s, u"b.kv"_s, u"-o"_s,
        u"out.kv"_s, u"-j"_s, u"250"_s, u"-t"_s, u"7"_s, u"--test-server"_s, u"127.0.0.1:8080"_s,
        u"--lookup-host"_s, u"[::1]:81"_s, u"--drop-timeouts"_s, u"--protocols"_s, u"socks5,http"_s,
        u"--https-test-server"_s, u"127.0.0.1:8443"_s, u"--ca-file"_s, u"ca.pem"_s,
        u"--working-only"_s });
    // An ASSERT, because the fields below mean nothing once parsing has failed; the parser's own
    // message then explains why.
    ASSERT_EQ(invocation.command, Invocation::Command::Check)
        << invocation.standardError.toStdString();
    const CheckOptions &check = invocation.check;
    EXPECT_EQ(check.inputs, QStringList({ u"a.txt"_s, u"-"_s, u"b.kv"_s }));
    EXPECT_EQ(check.output, u"out.kv"_s);
    EXPECT_EQ(check.threads, 250);
    EXPECT_EQ(check.timeoutSeconds, 7);
    EXPECT_EQ(check.testServer, u"127.0.0.1:8080"_s);
    EXPECT_EQ(check.lookupHost, u"[::1]:81"_s);
    EXPECT_TRUE(check.dropTimeouts);
    EXPECT_EQ(check.protocols, (ProtocolSet { Protocol::Http, Protocol::Socks5 }));
    EXPECT_EQ(check.httpsTestServer, u"127.0.0.1:8443"_s);
    EXPECT_EQ(check.caFile, u"ca.pem"_s);
    EXPECT_TRUE(check.workingOnly);
    // The output's .kv ending does not show up in format at this stage. Automatic only says that
    // no --format was given.
    EXPECT_EQ(check.format, OutputFormat::Automatic);

    // This needs a parse of its own, since --test-url together with --test-server is a usage
    // error.
    const Invocation url
        = parse({ u"check"_s, u"a.txt"_s, u"--test-url"_s, u"http://127.0.0.1:8080/p?q=1"_s });
    ASSERT_EQ(url.command, Invocation::Command::Check) << url.standardError.toStdString();
    EXPECT_EQ(url.check.testUrl, u"http://127.0.0.1:8080/p?q=1"_s);
    EXPECT_TRUE(url.check.testServer.isEmpty());
}

TEST(CommandLine, ProtocolsAreNamedInAnyCaseAndOrder)
{
    // Spaces after a comma and repeated names are accepted, so "http,http" gives a set of one. An
    // empty name between commas is not, as the bad usage cases show.
    const std::pair<QString, ProtocolSet> cases[] = {
        { u"http"_s, { Protocol::Http } },
        { u"HTTPS"_s, { Protocol::Https } },
        { u"socks5, socks4"_s, { Protocol::Socks4, Protocol::Socks5 } },
        { u"http,http"_s, { Protocol::Http } },
        { u"http,https,socks4,socks5"_s, ProtocolSet::all() },
    };
    for (const auto &[names, protocols] : cases) {
        const Invocation invocation = parse({ u"check"_s, u"a.txt"_s, u"--protocols"_s, names });
        ASSERT_EQ(invocation.command, Invocation::Command::Check) << names.toStdString();
        EXPECT_EQ(invocation.check.protocols, protocols) << names.toStdString();
    }
    // One unknown name refuses the whole list, even between two good ones, and the message must
    // quote that name so the user can find it.
    const Invocation unknown
        = parse({ u"check"_s, u"a.txt"_s, u"--protocols"_s, u"http,ftp,socks5"_s });
    EXPECT_EQ(unknown.exitStatus, ExitUsage);
    EXPECT_TRUE(unknown.standardError.contains(u"'ftp'"_s)) << unknown.standardError.toStdString();
}

// The database is given without --lookup-host here, because the two exclude each other.
TEST(CommandLine, LocationDatabaseNamesTheFile)
{
    const Invocation invocation
        = parse({ u"check"_s, u"a.txt"_s, u"--location-db"_s, u"/data/geo.ipdb"_s });
    ASSERT_EQ(invocation.command, Invocation::Command::Check);
    EXPECT_EQ(invocation.check.locationDatabase, u"/data/geo.ipdb"_s);
}

// An option left out must stay recognizable as unset, or a parsed default would override the
// stored settings. For threads, false cannot be confused with a typed zero, because "-j 0" is
// refused.
TEST(CommandLine, UnsetOptionsLeaveTheSettingsInCharge)
{
    const Invocation invocation = parse({ u"check"_s, u"a.txt"_s, u"--format"_s, u"json"_s });
    ASSERT_EQ(invocation.command, Invocation::Command::Check);
    EXPECT_FALSE(invocation.check.threads);
    EXPECT_FALSE(invocation.check.timeoutSeconds);
    EXPECT_TRUE(invocation.check.testServer.isEmpty());
    EXPECT_TRUE(invocation.check.lookupHost.isEmpty());
    EXPECT_FALSE(invocation.check.protocols);
    EXPECT_TRUE(invocation.check.testUrl.isEmpty());
    EXPECT_TRUE(invocation.check.httpsTestServer.isEmpty());
    EXPECT_TRUE(invocation.check.caFile.isEmpty());
    EXPECT_FALSE(invocation.check.workingOnly);
    EXPECT_EQ(invocation.check.format, OutputFormat::JsonLines);
}

// An input's ending is not examined: .csv, .TXT and no ending at all are accepted. The output of
// convert differs, since its ending picks the format and "b.doc" is refused. Thread counts run
// from 1 to 10000 inclusive; 0 and 10001 sit among the bad usage cases.
TEST(CommandLine, InputsOfAnyNameAreTextListsAndThreadsGoUpToTenThousand)
{
    const QList<QStringList> cases = {
        { u"check"_s, u"a.csv"_s, u"proxies"_s, u"list.TXT"_s },
        { u"check"_s, u"a.txt"_s, u"-j"_s, u"1"_s },
        { u"check"_s, u"a.txt"_s, u"-j"_s, u"1001"_s },
        { u"check"_s, u"a.txt"_s, u"-j"_s, u"10000"_s },
        { u"convert"_s, u"proxies.csv"_s, u"b.kv"_s },
        { u"convert"_s, u"proxies"_s, u"b.txt"_s },
    };
    for (const QStringList &arguments : cases) {
        SCOPED_TRACE(arguments.join(u' ').toStdString());
        const Invocation invocation = parse(arguments);
        EXPECT_NE(invocation.command, Invocation::Command::None)
            << invocation.standardError.toStdString();
    }
    EXPECT_EQ(parse({ u"check"_s, u"a"_s, u"-j"_s, u"10000"_s }).check.threads, 10000);
    EXPECT_EQ(parse({ u"convert"_s, u"in.csv"_s, u"b.kv"_s }).convert.input, u"in.csv"_s);
}

TEST(CommandLine, StreamWritesLinesToStandardOutput)
{
    struct Case {
        QStringList arguments;
        OutputFormat format;
    };
    // With --stream and no --format the parser itself settles on Tsv instead of leaving Automatic,
    // and the order of the two options makes no difference. The table format is refused with
    // --stream.
    const Case cases[] = {
        { { u"--stream"_s }, OutputFormat::Tsv },
        { { u"--stream"_s, u"--format"_s, u"tsv"_s }, OutputFormat::Tsv },
        { { u"--format"_s, u"csv"_s, u"--stream"_s }, OutputFormat::Csv },
        { { u"--stream"_s, u"--format"_s, u"json"_s, u"--drop-timeouts"_s },
            OutputFormat::JsonLines },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        const Invocation invocation = parse(QStringList { u"check"_s, u"a.txt"_s } + c.arguments);
        ASSERT_EQ(invocation.command, Invocation::Command::Check)
            << invocation.standardError.toStdString();
        EXPECT_TRUE(invocation.check.stream);
        EXPECT_EQ(invocation.check.format, c.format);
    }
    EXPECT_FALSE(parse({ u"check"_s, u"a.txt"_s }).check.stream);
}

TEST(CommandLine, BadUsageGivesStatusTwoWithTheProblemAndWhereHelpIs)
{
    const QList<QStringList> cases = {
        {},
        { u"probe"_s, u"a.txt"_s },
        { u"check"_s },
        { u"check"_s, u"a.txt"_s, u"-j"_s, u"0"_s },
        { u"check"_s, u"a.txt"_s, u"-j"_s, u"10001"_s },
        { u"check"_s, u"a.txt"_s, u"-t"_s, u"61"_s },
        { u"check"_s, u"a.txt"_s, u"-t"_s, u"three"_s },
        { u"check"_s, u"a.txt"_s, u"--format"_s, u"xml"_s },
        { u"check"_s, u"a.txt"_s, u"-o"_s, u"out.dat"_s },
        { u"check"_s, u"a.txt"_s, u"-o"_s, u"-"_s },
        { u"check"_s, u"a.txt"_s, u"-o"_s, u"out"_s },
        { u"check"_s, u"a.txt"_s, u"-o"_s, u"out.txt"_s, u"--format"_s, u"csv"_s },
        { u"check"_s, u"a.txt"_s, u"--stream"_s, u"-o"_s, u"out.txt"_s },
        { u"check"_s, u"a.txt"_s, u"--stream"_s, u"--format"_s, u"table"_s },
        { u"check"_s, u"a.txt"_s, u"--test-server"_s, u"example.org/x?"_s },
        { u"check"_s, u"a.txt"_s, u"--lookup-host"_s, u"user@host"_s },
        { u"check"_s, u"a.txt"_s, u"--bogus"_s },
        { u"check"_s, u"a.txt"_s, u"--location-db"_s, u"a.ipdb"_s, u"--lookup-host"_s, u"h"_s },
        { u"check"_s, u"a.txt"_s, u"--location-db"_s, u""_s },
        { u"check"_s, u"a.txt"_s, u"--protocols"_s, u"ftp"_s },
        { u"check"_s, u"a.txt"_s, u"--protocols"_s, u""_s },
        { u"check"_s, u"a.txt"_s, u"--protocols"_s, u"http,,https"_s },
        { u"check"_s, u"a.txt"_s, u"--protocols"_s, u"socks5h"_s },
        { u"check"_s, u"a.txt"_s, u"--https-test-server"_s, u"host/path"_s },
        { u"check"_s, u"a.txt"_s, u"--https-test-server"_s, u"https://host"_s },
        { u"check"_s, u"a.txt"_s, u"--test-url"_s, u"ftp://127.0.0.1/"_s },
        { u"check"_s, u"a.txt"_s, u"--test-url"_s, u"127.0.0.1/Korvex.html"_s },
        { u"check"_s, u"a.txt"_s, u"--test-url"_s, u"http://user:pw@127.0.0.1/"_s },
        { u"check"_s, u"a.txt"_s, u"--test-url"_s, u"http://127.0.0.1/"_s, u"--test-server"_s,
            u"127.0.0.1"_s },
        { u"check"_s, u"a.txt"_s, u"--ca-file"_s, u""_s },
        { u"check"_s, u"a.txt"_s, u"--passes"_s },
        { u"convert"_s, u"a.txt"_s },
        { u"convert"_s, u"a.txt"_s, u"b.kv"_s, u"c.kv"_s },
        { u"convert"_s, u"a.txt"_s, u"b.doc"_s },
        { u"convert"_s, u"a.txt"_s, u"-"_s },
    };
    for (const QStringList &arguments : cases) {
        SCOPED_TRACE(arguments.join(u' ').toStdString());
        const Invocation invocation = parse(arguments);
        EXPECT_EQ(invocation.command, Invocation::Command::None);
        EXPECT_EQ(invocation.exitStatus, ExitUsage);
        const QStringList lines = invocation.standardError.split(u'\n');
        ASSERT_EQ(lines.size(), 3) << invocation.standardError.toStdString();
        EXPECT_TRUE(lines[0].startsWith(u"korvel-cli: "_s));
        const QString command = arguments.value(0) == u"probe" ? QString() : arguments.value(0);
        EXPECT_EQ(lines[1],
            command.isEmpty() ? u"see korvel-cli --help"_s
                              : u"see korvel-cli %1 --help"_s.arg(command));
        EXPECT_TRUE(invocation.standardOutput.isEmpty());
    }
}

TEST(CommandLine, JudgeListensOnLoopbackUnlessTold)
{
    const Invocation plain = parse({ u"judge"_s });
    ASSERT_EQ(plain.command, Invocation::Command::Judge) << plain.standardError.toStdString();
    EXPECT_EQ(plain.judgeListen, u"127.0.0.1:8080"_s);
    EXPECT_EQ(parse({ u"judge"_s, u"--listen"_s, u"[::1]:9"_s }).judgeListen, u"[::1]:9"_s);
    EXPECT_EQ(parse({ u"judge"_s, u"--listen"_s, u"nowhere"_s }).exitStatus, ExitUsage);
}

TEST(CommandLine, HelpAndVersionGoToStandardOutput)
{
    // Help must win over the check for missing inputs: "check" alone is a usage error, yet "check
    // --help" succeeds without a file.
    for (const QStringList &arguments :
        QList<QStringList> { { u"--help"_s }, { u"check"_s, u"--help"_s },
            { u"convert"_s, u"-h"_s }, { u"check"_s, u"--help-all"_s }, { u"--version"_s } }) {
        SCOPED_TRACE(arguments.join(u' ').toStdString());
        const Invocation invocation = parse(arguments);
        EXPECT_EQ(invocation.command, Invocation::Command::None);
        EXPECT_EQ(invocation.exitStatus, ExitDone);
        EXPECT_TRUE(invocation.standardOutput.contains(u"korvel-cli"_s));
        EXPECT_TRUE(invocation.standardError.isEmpty());
    }
    // The help text has to mention the thread limit and the output's column names as well as the
    // options, so a change to any of these must reach the help too.
    const QString checkHelp = parse({ u"check"_s, u"--help"_s }).standardOutput;
    for (const QString &named : { u"--drop-timeouts"_s, u"--stream"_s, u"10000"_s, u"delay_ms"_s,
             u"response_ms"_s, u"--protocols"_s, u"http,https,socks4,socks5"_s, u"--test-url"_s,
             u"--https-test-server"_s, u"--ca-file"_s, u"--working-only"_s })
        EXPECT_TRUE(checkHelp.contains(named)) << named.toStdString();
}

TEST(ServerName, OnlyHostAndPortPass)
{
    // A port must lie between 1 and 65535, and a colon with nothing after it is refused. An IPv6
    // address needs its brackets, because in a bare "::1" the port could not be told from the
    // address; brackets around a host name are refused in turn.
    const std::pair<QString, bool> cases[] = {
        { u"127.0.0.1"_s, true },
        { u"127.0.0.1:8080"_s, true },
        { u"www.example.com:80"_s, true },
        { u"[::1]"_s, true },
        { u"[::1]:65535"_s, true },
        { u""_s, false },
        { u":80"_s, false },
        { u"host:"_s, false },
        { u"host:0"_s, false },
        { u"host:65536"_s, false },
        { u"::1"_s, false },
        { u"[::1]x"_s, false },
        { u"[example.com]:80"_s, false },
        { u"host/path"_s, false },
        { u"host?query"_s, false },
        { u"user@host"_s, false },
        { u"host:80/x"_s, false },
        { u"host name"_s, false },
        // A URL would read these as some other address than the digits seem to say.
        { u"127.000.000.001"_s, false },
        { u"0x7f.0.0.1"_s, false },
        { u"2130706433:80"_s, false },
        { u"127.1"_s, false },
    };
    for (const auto &[name, valid] : cases)
        EXPECT_EQ(isValidServerName(name), valid) << name.toStdString();
}

TEST(ProgressLine, ShowsRateAndTimeLeftOnceSomethingIsDone)
{
    using namespace std::chrono_literals;
    // The fields are done, total, working and elapsed time. With nothing done there is no rate to
    // divide by, so both rate and time left are omitted.
    EXPECT_EQ(progressLine({ 0, 10000, 0, 0ms }), u"  0%  0/10000  working 0"_s);
    // 4200 in 12 s is 350 a second, and the remaining 5800 need 16.6 s, shown as 0:17.
    EXPECT_EQ(progressLine({ 4200, 10000, 1234, 12s }),
        u" 42%  4200/10000  working 1234  350/s  left 0:17"_s);
    // 7200 checks left at 1 a second make exactly two hours, where the time gains an hours field.
    // The percentage is 0 although one check is done.
    EXPECT_EQ(progressLine({ 1, 7201, 1, 1s }), u"  0%  1/7201  working 1  1/s  left 2:00:00"_s);
    // 5 in 2 s is 2.5 a second, shown as 3.
    EXPECT_EQ(progressLine({ 5, 5, 5, 2s }), u"100%  5/5  working 5  3/s  left 0:00"_s);
}

TEST(ProgressLine, SummaryCountsTheRunAndItsTime)
{
    using namespace std::chrono_literals;
    EXPECT_EQ(summaryLine({ 1000, 1000, 412, 12s }),
        u"checked 1000 of 1000: 412 working, 588 failed in 0:12"_s);
    // Failed means done minus working, 40 - 0, so the 960 proxies not reached are not counted as
    // failures.
    EXPECT_EQ(summaryLine({ 40, 1000, 0, 1499ms }),
        u"checked 40 of 1000: 0 working, 40 failed in 0:01"_s);
    // Time is rounded to the nearest second: 3723.5 s becomes 1:02:04, while 1499 ms above stays
    // at 0:01. An empty run must not fail either.
    EXPECT_EQ(
        summaryLine({ 0, 0, 0, 3723500ms }), u"checked 0 of 0: 0 working, 0 failed in 1:02:04"_s);
}

TEST(OpenFiles, ChecksInFlightStayWithinTheLimit)
{
    struct Case {
        int asked;
        long limit;
        CheckNeeds needs;
        int fitting;
    };
    // A probe per protocol tried and the judge's request; a lookup connection; a resolver's
    // pair for each connection's name and for the location's.
    const CheckNeeds httpDatabase { false, false, 1, false }, httpService { true, false, 1, false },
        httpNames { true, true, 1, false }, database { false, false, 4, false },
        service { true, false, 4, false }, names { true, true, 4, false },
        none { false, false, 0, false }, judged { true, false, 4, true };
    // The expected values fit (limit - 64) / cost, rounded down and capped at what was asked. For
    // names that is 19936 / 15 = 1329, and for service at limit 564 it is 500 / 5 = 100, whether
    // 100 or 101 were asked. A cost of zero counts as one, a limit of 20 still leaves one check,
    // and -1 means no limit.
    const Case cases[] = {
        { 10000, 20000, httpDatabase, 10000 },
        { 10000, 20000, httpService, 9968 },
        { 10000, 20000, httpNames, 3322 },
        { 10000, 20000, database, 4984 },
        { 10000, 20000, service, 3987 },
        { 10000, 20000, names, 1329 },
        { 10000, 20000, judged, 3322 },
        { 100, 264, httpService, 100 },
        { 101, 264, httpService, 100 },
        { 100, 564, service, 100 },
        { 101, 564, service, 100 },
        { 400, 1024, httpDatabase, 400 },
        { 1000, 164, none, 100 },
        { 8, 20, service, 1 },
        { 10000, -1, names, 10000 },
    };
    for (const Case &c : cases)
        EXPECT_EQ(checksWithinFileLimit(c.asked, c.limit, c.needs), c.fitting)
            << c.asked << " in flight, limit " << c.limit;
}

} // namespace

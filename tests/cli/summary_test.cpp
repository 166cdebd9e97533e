// The summary of a list: its renderer in process, and the real korvel-cli on files the test
// writes. Nothing is checked, so no server is started.
#include "cli/command_line.h"
#include "cli/exit_status.h"
#include "cli/summary_command.h"
#include "cli_runner.h"
#include "lists/archive_cells.h"
#include "lists/list_file.h"
#include "lists/proxy_list.h"
#include "lists/record_codes.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <ostream>

// Checks how a proxy list is counted and how the figures are written, at two levels. The process
// tests put lists into a temporary directory, start the built program on them through one common
// helper, and compare exit status, output and error text; one sample list and its expected figures
// serve several of them. The other tests call the command-line parser and the renderers directly,
// where exact bar widths and odd country names are easier to set up. The printer for QString comes
// first, at global scope, because GoogleTest finds it by the type's own namespace and would
// otherwise dump failing strings as raw containers.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

using namespace korvel;
using namespace korvel::cli;
using namespace korvel::test;
using namespace Qt::StringLiterals;

namespace {

// Rows of every kind the figures tell apart, as korvel-cli writes JSON lines: four that work,
// an archive's delay (it counts as working), a row whose page was not the one asked for (it
// does not), two failures and a row never checked.
const QByteArray kCheckedList
    = R"({"address":"10.0.0.1","port":"80","country":"中国","province":"广东省","city":"深圳市","delay":"12 ms","delay_ms":12,"response_ms":25,"status":"works","protocols":["http","socks5"],"anonymity":"elite"}
{"address":"10.0.0.2","port":"8080","country":"中国","delay":"75 ms","delay_ms":75,"response_ms":151,"status":"works","protocols":["https"],"anonymity":"anonymous"}
{"address":"10.0.0.3","port":"3128","country":"美国","delay":"620 ms","delay_ms":620,"status":"works","protocols":["http","https"],"anonymity":"transparent"}
{"address":"10.0.0.4","port":"1080","country":"日本","delay":"40 ms","delay_ms":40,"status":"content_mismatch","protocols":["http"],"anonymity":"elite"}
{"address":"10.0.0.5","port":"80","country":"日本","delay":"响应超时","delay_ms":null,"status":"timeout"}
{"address":"10.0.0.6","port":"80","delay":"响应超时","status":"not_proxy"}
{"address":"10.0.0.7","port":"80","country":"德国","delay":"5200 ms","delay_ms":5200}
{"address":"10.0.0.8","port":"80"}
{"address":"10.0.0.9","port":"1080","country":"美国","delay":"49 ms","delay_ms":49,"status":"works","protocols":["socks4"]}
)";

// The figures of kCheckedList, a line each.
const QString kCheckedFigures = u"rows\t9\n"
                                u"working\t5\n"
                                u"status\tnot_checked\t1\n"
                                u"status\tanswered\t1\n"
                                u"status\tworks\t4\n"
                                u"status\tcontent_mismatch\t1\n"
                                u"status\ttimeout\t1\n"
                                u"status\tnot_proxy\t1\n"
                                u"protocol\thttp\t2\n"
                                u"protocol\thttps\t2\n"
                                u"protocol\tsocks4\t1\n"
                                u"protocol\tsocks5\t1\n"
                                u"anonymity\ttransparent\t1\n"
                                u"anonymity\tanonymous\t1\n"
                                u"anonymity\telite\t1\n"
                                u"anonymity\tunknown\t2\n"
                                u"country\t中国\t2\n"
                                u"country\t美国\t2\n"
                                u"country\t德国\t1\n"
                                u"delay\t0–50 ms\t2\n"
                                u"delay\t50–100 ms\t1\n"
                                u"delay\t100–200 ms\t0\n"
                                u"delay\t200–300 ms\t0\n"
                                u"delay\t300–500 ms\t0\n"
                                u"delay\t500–1000 ms\t1\n"
                                u"delay\t1000–2000 ms\t0\n"
                                u"delay\t2000–5000 ms\t0\n"
                                u"delay\t≥5000 ms\t1\n"_s;

class SummaryProcessTest : public ::testing::Test {
protected:
    // Returns the full path, so that a call can stand directly in an argument list. A file that
    // can't be opened is recorded as a failure, but the path is returned all the same and the test
    // goes on.
    QString writeFile(const QString &name, const QByteArray &bytes) const
    {
        // Local on purpose: its destructor flushes and closes the file on return, so the bytes are
        // on disk before a child process opens it.
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return path(name);
    }
    QString path(const QString &name) const { return dir.filePath(name); }

    CliResult run(const QStringList &arguments, const QByteArray &input = {}) const
    {
        CliRun fed = cli(arguments);
        fed.input = input;
        return finished(runCli(fed));
    }

    // Standard output is a terminal.
    CliResult runOnTerminal(const QStringList &arguments) const
    {
        return finished(runCliOnTerminal(cli(arguments)));
    }

    QTemporaryDir dir;

private:
    CliRun cli(const QStringList &arguments) const
    {
        CliRun run;
        run.arguments = arguments;
        run.environment = cliEnvironment(dir.path());
        run.workingDirectory = dir.path();
        run.timeout = std::chrono::seconds(30);
        return run;
    }

    static CliResult finished(CliResult result)
    {
        EXPECT_TRUE(result.finished) << "korvel-cli did not finish";
        return result;
    }
};

// Comparing the whole output also pins the order of the lines and that nothing else is written.
// Five rows work: four with the status "works" and the one at 5200 ms that has a delay but no
// status. Only those five feed the protocol, anonymity, country and delay figures: 日本 is absent,
// and the 40 ms of the mismatched page is not in the first bucket, which holds just 12 and 49.
TEST_F(SummaryProcessTest, CountsACheckedListAsLinesForScripts)
{
    const CliResult result = run({ u"summary"_s, writeFile(u"checked.jsonl"_s, kCheckedList) });
    EXPECT_EQ(result.exitCode, ExitDone) << result.err.toStdString();
    EXPECT_EQ(result.out, kCheckedFigures);
    EXPECT_TRUE(result.err.isEmpty()) << result.err.toStdString();
}

TEST_F(SummaryProcessTest, JsonHoldsTheSameFiguresInOneObjectOnOneLine)
{
    const QString list = writeFile(u"checked.jsonl"_s, kCheckedList);
    const CliResult result = run({ u"summary"_s, list, u"--format"_s, u"json"_s });
    ASSERT_EQ(result.exitCode, ExitDone) << result.err.toStdString();
    ASSERT_TRUE(result.out.endsWith(u'\n'));
    // Together with the check above, a single line break means that it is the last character, so
    // the object can be read as one line.
    EXPECT_EQ(result.out.count(u'\n'), 1) << result.out.toStdString();
    QJsonParseError error;
    const QJsonObject summary = QJsonDocument::fromJson(result.out.toUtf8(), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << result.out.toStdString();

    // The comparison is between JSON values, so a figure written as a string, or a key left out,
    // fails as well.
    EXPECT_EQ(summary.value(u"rows"_s), 9);
    EXPECT_EQ(summary.value(u"works"_s), 5);
    // Comparing the whole object shows that a status no row has gets no key. The extra parentheses
    // keep the preprocessor from splitting the macro's arguments at the commas inside the braces.
    EXPECT_EQ(summary.value(u"statuses"_s).toObject(),
        (QJsonObject { { u"not_checked"_s, 1 }, { u"answered"_s, 1 }, { u"works"_s, 4 },
            { u"content_mismatch"_s, 1 }, { u"timeout"_s, 1 }, { u"not_proxy"_s, 1 } }));
    EXPECT_EQ(summary.value(u"protocols"_s).toObject(),
        (QJsonObject {
            { u"http"_s, 2 }, { u"https"_s, 2 }, { u"socks4"_s, 1 }, { u"socks5"_s, 1 } }));
    EXPECT_EQ(summary.value(u"anonymity"_s).toObject(),
        (QJsonObject { { u"transparent"_s, 1 }, { u"anonymous"_s, 1 }, { u"elite"_s, 1 },
            { u"unknown"_s, 2 } }));
    // Countries are an array because their order matters, the larger counts first, and a
    // QJsonObject would not keep it.
    const auto country = [](const QString &name, int count) {
        return QJsonObject { { u"country"_s, name }, { u"count"_s, count } };
    };
    EXPECT_EQ(summary.value(u"countries"_s).toArray(),
        (QJsonArray { country(u"中国"_s, 2), country(u"美国"_s, 2), country(u"德国"_s, 1) }));

    const QJsonArray delays = summary.value(u"delays"_s).toArray();
    // One count for each bucket, in the order of kDelayBucketFloors: 12 and 49 ms, then 75 ms, 620
    // ms in the sixth and 5200 ms in the last.
    const std::array<int, kDelayBucketCount> counts { 2, 1, 0, 0, 0, 1, 0, 0, 1 };
    ASSERT_EQ(delays.size(), kDelayBucketCount);
    for (int bucket = 0; bucket < kDelayBucketCount; ++bucket) {
        SCOPED_TRACE(bucket);
        const QJsonObject delay = delays[bucket].toObject();
        EXPECT_EQ(delay.value(u"from_ms"_s), kDelayBucketFloors[size_t(bucket)]);
        EXPECT_EQ(delay.value(u"count"_s), counts[size_t(bucket)]);
        // Buckets join without a gap: the end of one is the floor of the next. For the last,
        // isNull() holds only for a null that is written out, as a missing key would read as
        // undefined.
        if (bucket + 1 < kDelayBucketCount)
            EXPECT_EQ(delay.value(u"to_ms"_s), kDelayBucketFloors[size_t(bucket) + 1]);
        else
            EXPECT_TRUE(delay.value(u"to_ms"_s).isNull()) << "the last bucket has no end";
    }
}

// An archive's delays count as working rows; its time-outs and empty delays do not. Every input
// adds to the same figures, standard input among them.
TEST_F(SummaryProcessTest, AddsUpAnArchiveWithTheOtherInputs)
{
    ProxyList archived;
    archived.appendRecords({
        recordFromCells({ u"10.0.1.1"_s, u"80"_s, u"中国"_s, u"广东省"_s, {}, u"150 ms"_s }),
        recordFromCells({ u"10.0.1.2"_s, u"80"_s, u"中国"_s, {}, {}, timeoutText() }),
        recordFromCells({ u"10.0.1.3"_s, u"80"_s, {}, {}, {}, {} }),
    });
    ASSERT_TRUE(saveListFile(path(u"list.kv"_s), ListFormat::Archive, archived).ok);

    const CliResult alone = run({ u"summary"_s, path(u"list.kv"_s), u"--format=json"_s });
    ASSERT_EQ(alone.exitCode, ExitDone) << alone.err.toStdString();
    const QJsonObject summary = QJsonDocument::fromJson(alone.out.toUtf8()).object();
    EXPECT_EQ(summary.value(u"rows"_s), 3);
    EXPECT_EQ(summary.value(u"works"_s), 1);
    EXPECT_EQ(summary.value(u"statuses"_s).toObject(),
        (QJsonObject { { u"not_checked"_s, 1 }, { u"answered"_s, 1 }, { u"timeout"_s, 1 } }));
    EXPECT_EQ(summary.value(u"anonymity"_s).toObject().value(u"unknown"_s), 1);
    EXPECT_EQ(summary.value(u"countries"_s).toArray(),
        (QJsonArray { QJsonObject { { u"country"_s, u"中国"_s }, { u"count"_s, 1 } } }));
    EXPECT_EQ(summary.value(u"delays"_s).toArray()[2].toObject().value(u"count"_s), 1)
        << "150 ms falls in 100–200 ms";

    const QString list = writeFile(u"checked.jsonl"_s, kCheckedList);
    const CliResult together
        = run({ u"summary"_s, list, path(u"list.kv"_s), u"-"_s }, "10.0.2.1:80\n10.0.2.2:3128\n");
    ASSERT_EQ(together.exitCode, ExitDone) << together.err.toStdString();
    const QStringList lines = together.out.split(u'\n');
    for (const QString &line :
        { u"rows\t14"_s, u"working\t6"_s, u"status\tnot_checked\t4"_s, u"status\tanswered\t2"_s,
            u"status\ttimeout\t2"_s, u"country\t中国\t3"_s, u"delay\t100–200 ms\t1"_s })
        EXPECT_TRUE(lines.contains(line)) << line.toStdString() << "\n"
                                          << together.out.toStdString();
}

TEST_F(SummaryProcessTest, AListThatCannotBeReadIsNamedWithTheFileErrorStatus)
{
    const QString list = writeFile(u"checked.jsonl"_s, kCheckedList);
    // Nine good rows and then a line cut off in the middle: the whole file has to be refused, not
    // counted as nine rows.
    const QString damaged = writeFile(u"damaged.jsonl"_s, kCheckedList + "{\"address\":\n");
    // The readable list comes first in every run, so empty output proves that nothing is printed
    // before the last input has been read. Only the first pair names its type; the other two take
    // it from there.
    for (const auto &[input, named] : { std::pair { path(u"missing.csv"_s), u"missing.csv"_s },
             { path(u"missing.kv"_s), u"missing.kv"_s }, { damaged, u"damaged.jsonl"_s } }) {
        SCOPED_TRACE(named.toStdString());
        const CliResult result = run({ u"summary"_s, list, input });
        EXPECT_EQ(result.exitCode, ExitFileError);
        EXPECT_TRUE(result.err.startsWith(u"korvel-cli: cannot read "_s))
            << result.err.toStdString();
        EXPECT_TRUE(result.err.contains(named)) << result.err.toStdString();
        EXPECT_TRUE(result.out.isEmpty()) << "no figures of a part of the inputs";
    }
}

TEST_F(SummaryProcessTest, OnATerminalTheDelaysAreBars)
{
    if (QStandardPaths::findExecutable(u"script"_s).isEmpty())
        GTEST_SKIP() << "script (util-linux) is not installed";
    const CliResult result
        = runOnTerminal({ u"summary"_s, writeFile(u"checked.jsonl"_s, kCheckedList) });
    ASSERT_EQ(result.exitCode, ExitDone) << result.out.toStdString();
    // The largest bucket, with 2 rows, fills the whole width, and the bucket with 1 row gets half
    // of it. The lines end in CR LF because the terminal turns each line feed into that pair.
    const QString full = QString(kDelayBarWidth, u'█');
    EXPECT_TRUE(result.out.contains(u"  0–50 ms       "_s + full + u" 2\r\n"_s))
        << result.out.toStdString();
    EXPECT_TRUE(result.out.contains(
        u"  50–100 ms     "_s + QString(kDelayBarWidth / 2, u'█') + u" 1\r\n"_s))
        << result.out.toStdString();
    EXPECT_FALSE(result.out.contains(u'\t')) << "columns are aligned for reading";
}

TEST(SummaryCommandLine, TakesInputsAndAFormat)
{
    const auto parse = [](QStringList arguments) {
        arguments.prepend(u"korvel-cli"_s);
        return parseCommandLine(arguments);
    };
    const Invocation text = parse({ u"summary"_s, u"a.kv"_s, u"-"_s, u"b.csv"_s });
    ASSERT_EQ(text.command, Invocation::Command::Summary) << text.standardError.toStdString();
    EXPECT_EQ(text.summary.inputs, QStringList({ u"a.kv"_s, u"-"_s, u"b.csv"_s }));
    EXPECT_EQ(text.summary.format, SummaryOptions::Format::Text);
    EXPECT_EQ(parse({ u"summary"_s, u"a.kv"_s, u"--format"_s, u"json"_s }).summary.format,
        SummaryOptions::Format::Json);
    EXPECT_EQ(parse({ u"summary"_s, u"--format=text"_s, u"a.kv"_s }).summary.format,
        SummaryOptions::Format::Text);

    struct Bad {
        QStringList arguments;
        QString problem;
    };
    const Bad bad[] = {
        { { u"summary"_s }, u"no INPUT"_s },
        { { u"summary"_s, u"a.kv"_s, u"--format"_s, u"csv"_s }, u"'csv'"_s },
        { { u"summary"_s, u"a.kv"_s, u"--stream"_s }, u"'stream'"_s },
    };
    for (const Bad &c : bad) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        const Invocation invocation = parse(c.arguments);
        EXPECT_EQ(invocation.command, Invocation::Command::None);
        EXPECT_EQ(invocation.exitStatus, ExitUsage);
        EXPECT_TRUE(invocation.standardError.contains(c.problem))
            << invocation.standardError.toStdString();
        EXPECT_TRUE(invocation.standardError.endsWith(u"see korvel-cli summary --help\n"_s));
    }
    const Invocation help = parse({ u"summary"_s, u"--help"_s });
    EXPECT_EQ(help.exitStatus, ExitDone);
    EXPECT_TRUE(help.standardOutput.contains(u"--format <text|json>"_s))
        << help.standardOutput.toStdString();
    EXPECT_TRUE(parse({ u"--help"_s }).standardOutput.contains(u"summary INPUT..."_s));
}

// The text after the label of each bucket's line on a terminal: the bar and the count.
QStringList drawnBars(const std::array<int, kDelayBucketCount> &delays, int width)
{
    // Skipping empty parts drops the blank line at the start and the piece after the last line
    // break, so the heading is the first line left, and removing it makes the index equal to the
    // bucket.
    QStringList lines = delayHistogram(delays, true, width).split(u'\n', Qt::SkipEmptyParts);
    lines.removeFirst();
    QStringList bars;
    // Cuts the two columns of indent and the label, then trims the padding: "  0–50 ms       ████
    // 2" loses 2 + 7 characters and becomes "████ 2". An empty bucket leaves just "0".
    for (int bucket = 0; bucket < int(lines.size()); ++bucket)
        bars << lines[bucket].mid(2 + delayBucketLabel(bucket).size()).trimmed();
    return bars;
}

TEST(SummaryRenderer, BarsAreScaledToTheLargestBucketInEighthsOfAColumn)
{
    struct Case {
        int width;
        std::array<int, kDelayBucketCount> delays;
        QStringList bars;
    };
    // The first case gives each row a full column. The third has one column for a largest count of
    // 8, so each count from 1 to 7 shows its own partial block. In the fourth, 1 of 100000 comes
    // to far less than an eighth of a column and is raised to one eighth. The last has no largest
    // count to scale by and must still give a zero for every bucket.
    const Case cases[] = {
        { 8, { 8, 4, 1, 0, 2, 6, 7, 3, 5 },
            { u"████████ 8"_s, u"████ 4"_s, u"█ 1"_s, u"0"_s, u"██ 2"_s, u"██████ 6"_s,
                u"███████ 7"_s, u"███ 3"_s, u"█████ 5"_s } },
        // Remainders: 8/3 columns is two and five eighths, 16/3 five and three.
        { 8, { 3, 1, 2, 0, 0, 0, 0, 0, 0 },
            { u"████████ 3"_s, u"██▋ 1"_s, u"█████▍ 2"_s, u"0"_s, u"0"_s, u"0"_s, u"0"_s, u"0"_s,
                u"0"_s } },
        { 1, { 8, 1, 2, 3, 4, 5, 6, 7, 0 },
            { u"█ 8"_s, u"▏ 1"_s, u"▎ 2"_s, u"▍ 3"_s, u"▌ 4"_s, u"▋ 5"_s, u"▊ 6"_s, u"▉ 7"_s,
                u"0"_s } },
        // A bucket far smaller than the largest still shows; the widest bar is the width.
        { 40, { 0, 0, 0, 0, 0, 0, 0, 100000, 1 },
            { u"0"_s, u"0"_s, u"0"_s, u"0"_s, u"0"_s, u"0"_s, u"0"_s,
                QString(40, u'█') + u" 100000"_s, u"▏ 1"_s } },
        // Rounded to the nearest eighth: 3/16 of a column is two eighths.
        { 1, { 16, 3, 0, 0, 0, 0, 0, 0, 0 },
            { u"█ 16"_s, u"▎ 3"_s, u"0"_s, u"0"_s, u"0"_s, u"0"_s, u"0"_s, u"0"_s, u"0"_s } },
        { 40, {}, { u"0"_s, u"0"_s, u"0"_s, u"0"_s, u"0"_s, u"0"_s, u"0"_s, u"0"_s, u"0"_s } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bars.join(u" | "_s).toStdString());
        EXPECT_EQ(drawnBars(c.delays, c.width), c.bars);
    }
}

TEST(SummaryRenderer, BarsStartInOneColumnAndPlainTextHasNone)
{
    const std::array<int, kDelayBucketCount> delays { 2, 0, 0, 0, 0, 0, 1, 0, 0 };
    const QStringList lines = delayHistogram(delays, true, 4).split(u'\n');
    // A blank line, the heading, a line for each bucket, and the empty string that split() yields
    // after the final line break. Bucket n is therefore at index n + 2.
    ASSERT_EQ(lines.size(), 2 + kDelayBucketCount + 1);
    EXPECT_EQ(lines[0], QString()) << "a blank line sets the section off";
    EXPECT_EQ(lines[1], u"delay (working rows)"_s);
    // Labels are padded to the longest, "1000–2000 ms" with 12 characters, so after the indent and
    // a gap of two, every bar or lone zero starts after 16 characters.
    EXPECT_EQ(lines[2], u"  0–50 ms       ████ 2"_s);
    EXPECT_EQ(lines[8], u"  1000–2000 ms  ██ 1"_s);
    EXPECT_EQ(lines[10], u"  ≥5000 ms      0"_s);

    // The same width is passed, but the plain form ignores it and writes empty buckets as well, so
    // scripts always find the same lines.
    const QString plain = delayHistogram(delays, false, 4);
    EXPECT_TRUE(plain.startsWith(u"delay\t0–50 ms\t2\ndelay\t50–100 ms\t0\n"_s))
        << plain.toStdString();
    for (const QChar block : QStringView(u"█▏▎▍▌▋▊▉"))
        EXPECT_FALSE(plain.contains(block));
}

// A country is the list's text: a tab or a line break in it must not make another field or line,
// and an escape must not reach the terminal.
TEST(SummaryRenderer, ControlCharactersOfACountryAreReplaced)
{
    // Filled by hand, because only the renderers are tested here and not the reading of a list.
    // The name holds a tab, a line feed and an escape that starts a clear-screen sequence.
    RunStatistics stats;
    stats.rows = stats.works = 1;
    stats.countries = { { u"中\t国\n\x1b[2J"_s, 1 } };
    // Each control character becomes one U+FFFD. The "[2J" that followed the escape stays, as it
    // is plain text without it.
    EXPECT_TRUE(summaryText(stats, false).contains(u"\ncountry\t中\ufffd国\ufffd\ufffd[2J\t1\n"_s))
        << summaryText(stats, false).toStdString();
    const QString shown = summaryText(stats, true);
    EXPECT_TRUE(shown.contains(u"\n  中\ufffd国\ufffd\ufffd[2J  1\n"_s)) << shown.toStdString();
    // Parsing the JSON back must give the name unchanged: here the control characters are kept,
    // not replaced as in the two text forms.
    EXPECT_EQ(QJsonDocument::fromJson(summaryJson(stats))
                  .object()
                  .value(u"countries"_s)
                  .toArray()[0]
                  .toObject()
                  .value(u"country"_s),
        u"中\t国\n\x1b[2J"_s)
        << "JSON escapes what it holds";
}

} // namespace

// The judge command: the listen address it reads, and a whole run, stopped by Ctrl+C or SIGTERM.

#include "cli/exit_status.h"
#include "cli/judge_command.h"

#include "raw_client.h"

#include <QRegularExpression>
#include <QTcpServer>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <memory>

using namespace korvel;
using namespace korvel::cli;
using namespace korvel::test;
using namespace Qt::StringLiterals;

namespace {

// Each row pairs an input with the address and port it must yield. The port range is tried at its
// edges, 0 and 65535, IPv6 appears in brackets, and localhost is matched without regard to case
// and gives the IPv4 loopback.
TEST(JudgeCommand, ReadsEachFormOfListenAddress)
{
    struct Case {
        QString text;
        QHostAddress address;
        quint16 port;
    };
    const Case cases[] = {
        { u"127.0.0.1:8080"_s, QHostAddress(u"127.0.0.1"_s), 8080 },
        { u"0.0.0.0:80"_s, QHostAddress(QHostAddress::AnyIPv4), 80 },
        { u"192.168.1.20:65535"_s, QHostAddress(u"192.168.1.20"_s), 65535 },
        { u"[::1]:8080"_s, QHostAddress(QHostAddress::LocalHostIPv6), 8080 },
        { u"[2001:db8::1]:443"_s, QHostAddress(u"2001:db8::1"_s), 443 },
        { u"[::]:8000"_s, QHostAddress(QHostAddress::Any), 8000 },
        { u"localhost:0"_s, QHostAddress(QHostAddress::LocalHost), 0 },
        { u"LocalHost:9000"_s, QHostAddress(QHostAddress::LocalHost), 9000 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        ListenAddress read;
        // An empty string means success; otherwise the result is the message for the user. The
        // assertion stops here on a failure, since the fields of read mean nothing then.
        ASSERT_EQ(readListenAddress(c.text, read), QString());
        EXPECT_EQ(read.address, c.address);
        // The protocol is compared as well because the wildcards differ in it: AnyIPv4 is IPv4
        // only, while Any, expected for [::], covers both IP versions.
        EXPECT_EQ(read.address.protocol(), c.address.protocol());
        EXPECT_EQ(read.port, c.port);
    }
}

// The inputs sit close to accepted ones: 65536 is one above the highest port, ８０ uses full-width
// digits, 127.1 and 0x7f.0.0.1 are forms that inet_aton reads, and ::1:8080 lacks the brackets
// that separate address from port.
TEST(JudgeCommand, RefusesAnythingElseNamingTheValue)
{
    const QString cases[] = {
        u""_s,
        u"8080"_s,
        u"127.0.0.1"_s,
        u"127.0.0.1:"_s,
        u":8080"_s,
        u"127.0.0.1:65536"_s,
        u"127.0.0.1:-1"_s,
        u"127.0.0.1:+80"_s,
        u"127.0.0.1:80x"_s,
        u"127.0.0.1: 80"_s,
        u"127.0.0.1:８０"_s,
        u"127.0.0.1:1000000"_s,
        u" 127.0.0.1:80"_s,
        u"127.1:80"_s,
        u"0x7f.0.0.1:80"_s,
        u"256.0.0.1:80"_s,
        u"::1:8080"_s,
        u"[::1]"_s,
        u"[::1:8080"_s,
        u"::1]:8080"_s,
        u"[]:80"_s,
        u"[127.0.0.1]:80"_s,
        u"[::1]x:80"_s,
        u"example.com:80"_s,
        u"localhost.:80"_s,
    };
    for (const QString &text : cases) {
        SCOPED_TRACE(text.toStdString());
        ListenAddress read;
        const QString problem = readListenAddress(text, read);
        EXPECT_FALSE(problem.isEmpty());
        // The message has to quote the whole input in single quotes, so the empty input must show
        // up as ''.
        EXPECT_TRUE(problem.contains(u"'%1'"_s.arg(text))) << problem.toStdString();
    }
}

TEST(JudgeCommand, EndsWithAnErrorWhenItCannotListen)
{
    EXPECT_EQ(runJudgeCommand(u"nowhere"_s), ExitUsage);
    // This server holds a port picked by the system until the test ends, so the command gets a
    // well-formed address it cannot bind. That must give ExitFileError, unlike the unreadable
    // address above, which is a usage error.
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress(QHostAddress::LocalHost), 0));
    EXPECT_EQ(runJudgeCommand(u"127.0.0.1:%1"_s.arg(taken.serverPort())), ExitFileError);
}

// unique_ptr calls its deleter only for a non-null pointer, so a failed tmpfile() never reaches
// fclose.
struct FileCloser {
    void operator()(std::FILE *file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Flushing first brings buffered output into the file, and rewinding makes the read start at the
// beginning. The read leaves the position at the end, so the command can go on writing to the same
// stream after the existing text.
QString contentsOf(std::FILE *file)
{
    std::fflush(file);
    std::rewind(file);
    QByteArray bytes;
    char buffer[4096];
    while (const size_t read = std::fread(buffer, 1, sizeof buffer, file))
        bytes.append(buffer, qsizetype(read));
    return QString::fromUtf8(bytes);
}

class JudgeRun : public ::testing::TestWithParam<int> { };

// The run says where it listens, serves, logs the request and, at the signal, stops with 0.
TEST_P(JudgeRun, ServesUntilTheSignal)
{
    const File out(std::tmpfile());
    const File log(std::tmpfile());
    ASSERT_TRUE(out && log);
    RawReply reply;
    QString announced;
    // Runs inside the command's event loop, once it has started.
    QTimer::singleShot(0, [&] {
        announced = contentsOf(out.get());
        // Port 0 lets the system choose, so the announcement is the only place where the test can
        // learn the real port.
        const QRegularExpressionMatch where
            = QRegularExpression(u"http://127\\.0\\.0\\.1:(\\d+)/"_s).match(announced);
        RawClient client;
        if (where.hasMatch()
            && client.open(QHostAddress(QHostAddress::LocalHost), where.captured(1).toUShort()))
            reply = client.exchange(getRequest("/ping?token=t"));
        // Raised even when no connection was made: without the signal the command's event loop
        // would keep running and the test would hang instead of failing.
        std::raise(GetParam());
    });
    // Blocks until the signal ends the loop, so the locals that the timer's lambda captures by
    // reference are still alive when it runs.
    EXPECT_EQ(runJudgeCommand(u"127.0.0.1:0"_s, out.get(), log.get()), ExitDone);
    EXPECT_TRUE(announced.contains(u"http://127.0.0.1:"_s)) << announced.toStdString();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.json().value(u"token"_s).toString(), u"t"_s);
    const QString logged = contentsOf(log.get());
    EXPECT_TRUE(logged.contains(u" 127.0.0.1 GET /ping 200\n"_s)) << logged.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Signals, JudgeRun, ::testing::Values(SIGINT, SIGTERM),
    [](const ::testing::TestParamInfo<int> &info) {
        return std::string(info.param == SIGINT ? "Interrupt" : "Terminate");
    });

} // namespace

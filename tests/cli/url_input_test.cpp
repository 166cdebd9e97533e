// korvel-cli reading lists from URLs among its file inputs, against list servers on 127.0.0.1.
#include "cli_runner.h"
#include "list_server.h"
#include "lists/archive_cells.h"
#include "lists/list_file.h"
#include "lists/proxy_list.h"
#include "local_servers.h"
#include "served_lists.h"
#include "tls_page_server.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace korvel;
using namespace korvel::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

class UrlInputTest : public ::testing::Test {
protected:
    UrlInputTest() : lookup([](const std::string &) { return LookupReply { "{}" }; })
    {
        // Every server a check may ask is on loopback.
        QDir().mkpath(dir.filePath(u"config/Halvane"_s));
        QFile settings(dir.filePath(u"config/Halvane/Korvel.conf"_s));
        EXPECT_TRUE(settings.open(QIODevice::WriteOnly));
        // The servers' ports are known only once the members are built, so the settings are
        // written here, in the constructor's body, and before any run.
        settings.write(u"[SETTING]\nThreadNumber=4\nTimeOut=2\n[SERVER]\nTestServer=%1\n"
                       u"LookupHost=%2\nHttpsTestServer=%3\n"_s
                           .arg(page.hostPort(), lookup.hostPort(), tls.hostPort())
                           .toUtf8());
    }

    // The file is closed when the function returns, so the program started next finds all the
    // bytes on disk.
    QString writeFile(const QString &name, const QByteArray &bytes) const
    {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    }

    CliResult run(const QStringList &arguments) const
    {
        CliRun run;
        run.arguments = arguments;
        run.environment = cliEnvironment(dir.path());
        run.workingDirectory = dir.path();
        return runCli(run);
    }

    QTemporaryDir dir;
    TestPageServer page;
    TlsPageServer tls;
    LookupService lookup;
    ListServer lists;
};

TEST_F(UrlInputTest, CheckReadsAUrlInItsPlaceAmongTheFiles)
{
    const QByteArray port = QByteArray::number(refusedPort());
    const QString first = writeFile(u"first.txt"_s, "127.0.0.11:" + port + '\n');
    const QString last = writeFile(u"last.txt"_s, "127.0.0.14:" + port + '\n');
    lists.serve("/middle.csv",
        { 200,
            listBytes(ListFormat::Csv,
                { u"127.0.0.12:"_s + QString::fromLatin1(port),
                    u"127.0.0.13:"_s + QString::fromLatin1(port) }),
            {}, true });
    const CliResult result = run({ u"check"_s, first, lists.url("/middle.csv"), last });
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    QStringList addresses;
    // The first line of the output is skipped, and of each line after it only the text before the
    // first tab, the address, is kept.
    for (const QString &line : result.out.split(u'\n', Qt::SkipEmptyParts).mid(1))
        addresses.append(line.section(u'\t', 0, 0));
    // The two addresses from the URL must stand between those of the files; a URL read before or
    // after all the files would give another order.
    EXPECT_EQ(addresses,
        (QStringList { u"127.0.0.11"_s, u"127.0.0.12"_s, u"127.0.0.13"_s, u"127.0.0.14"_s }));
    EXPECT_EQ(lists.requests().size(), 1);
}

TEST_F(UrlInputTest, AFailingUrlIsNamedWithoutItsLoginOrQuery)
{
    const QString list = writeFile(u"list.txt"_s, "127.0.0.1:8080\n");
    // The list a converter gets is read before anything is written.
    lists.serve("/gone.txt", { 404, {}, {}, true });
    const QString url = lists.url("/gone.txt?key=s3cret").replace(u"http://"_s, u"http://u:pw@"_s);
    for (const QStringList &arguments :
        { QStringList { u"check"_s, list, url }, QStringList { u"summary"_s, list, url },
            QStringList { u"convert"_s, url, dir.filePath(u"out.csv"_s) } }) {
        SCOPED_TRACE(arguments.front().toStdString());
        const CliResult result = run(arguments);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_TRUE(result.out.isEmpty()) << result.out.toStdString();
        EXPECT_TRUE(result.err.contains(
            u"cannot read '%1?…': The server answered HTTP 404"_s.arg(lists.url("/gone.txt"))))
            << result.err.toStdString();
        EXPECT_FALSE(result.err.contains(u"s3cret"_s));
        EXPECT_FALSE(result.err.contains(u"pw"_s));
    }
    EXPECT_FALSE(QFile::exists(dir.filePath(u"out.csv"_s)));
}

TEST_F(UrlInputTest, AListBeyond64MiBIsRefusedByItsLength)
{
    lists.route("/huge.txt", [](Connection &connection, const SeenRequest &) {
        connection.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string((64 << 20) + 1)
            + "\r\nConnection: close\r\n\r\n127.0.0.1:1\n");
        connection.waitForClose(30s);
    });
    const CliResult result = run({ u"convert"_s, lists.url("/huge.txt"), u"out.txt"_s });
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.err.contains(u"The list is larger than the limit (64 MiB)"_s))
        << result.err.toStdString();
    EXPECT_FALSE(QFile::exists(dir.filePath(u"out.txt"_s)));
}

} // namespace

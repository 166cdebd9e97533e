// "从网址导入" in the real window, against list servers on 127.0.0.1.
#include "window_fixture.h"

#include "list_server.h"
#include "lists/list_file.h"
#include "served_lists.h"
#include "table/proxy_table.h"
#include "ui/commands.h"
#include "ui/row_problems.h"
#include "ui/status_panes.h"
#include "wait_for.h"

#include <QFile>
#include <QTimer>

#include <atomic>
#include <cstdlib>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace korvel::test {
namespace {

class UrlImportTest : public WindowTest {
protected:
    void SetUp() override
    {
        // A proxy from the environment would take the downloads away from the loopback servers.
        for (const char *name :
            { "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY" })
            ::unsetenv(name);
        WindowTest::SetUp();
    }

    QString notice() const { return m_frame->findChild<StatusPanes *>()->notice(); }
    // The URL with a login in it, which no message may show.
    QString withLogin(const std::string &path) const
    {
        return server.url(path).replace(u"http://"_s, u"http://user:s3cret@"_s);
    }

    ListServer server;
};

TEST_F(UrlImportTest, AppendsTheRowsAfterThoseInTheTableAsAChange)
{
    const QString path = m_dir.filePath(u"first.txt"_s);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("127.0.0.1:1\n127.0.0.1:2\n");
    file.close();
    m_frame->openFile(path);
    ASSERT_EQ(table().count(), 2);

    // An archive puts its rows at the top of a table it is opened into; imported, they follow.
    server.serve("/more.kv",
        { 200, listBytes(ListFormat::Archive, { u"127.0.0.2:3"_s, u"127.0.0.2:4"_s }), {}, true });
    m_dialogs.urlAnswer = u"  "_s + server.url("/more.kv") + u"\n"_s;
    trigger(CmdFileImportUrl);
    ASSERT_TRUE(waitFor([this] { return table().count() == 4; }, 10s));
    EXPECT_EQ(rowsOf(table()),
        (QStringList { u"127.0.0.1:1"_s, u"127.0.0.1:2"_s, u"127.0.0.2:3"_s, u"127.0.0.2:4"_s }));
    EXPECT_TRUE(m_messages.warnings.isEmpty());
    EXPECT_TRUE(waitFor([this] { return notice().isEmpty(); }, 5s));

    // The imported rows are in no file yet.
    m_frame->close();
    EXPECT_EQ(m_messages.saveQuestions.size(), 1);
}

TEST_F(UrlImportTest, AnImportedListIsToldAboutTheRowsThatAreNoProxies)
{
    server.serve("/free.txt", { 200, "# updated hourly\n127.0.0.1:1\n\n127.0.0.1\n", {}, true });
    m_dialogs.urlAnswer = server.url("/free.txt");
    trigger(CmdFileImportUrl);
    ASSERT_TRUE(waitFor([this] { return table().count() == 4; }, 10s));
    const auto *rowNotice = m_frame->findChild<RowProblemNotice *>();
    EXPECT_TRUE(waitFor([rowNotice] { return !rowNotice->text().isEmpty(); }, 5s));
    EXPECT_EQ(rowNotice->text(), u"有 3 行不是代理：空行 1，注释 1，缺少端口 1。"_s);
}

TEST_F(UrlImportTest, TheWindowKeepsWorkingWhileAListDownloads)
{
    std::atomic<bool> released { false };
    server.route("/slow.txt", [&released](Connection &connection, const SeenRequest &) {
        for (int wait = 0; wait < 1000 && !released.load(); ++wait) {
            if (!connection.pause(10ms))
                return;
        }
        connection.send(listReplyBytes({ 200, "127.0.0.3:80\n", {}, true }));
    });
    m_dialogs.urlAnswer = withLogin("/slow.txt");

    // Fires only if the event loop turns while the download is held back, and lets it end.
    QString noticeMeanwhile;
    int rowsMeanwhile = -1;
    QTimer::singleShot(50ms, m_frame.get(), [&] {
        noticeMeanwhile = notice();
        rowsMeanwhile = table().count();
        trigger(CmdFileImportUrl);
        released = true;
    });
    trigger(CmdFileImportUrl);
    ASSERT_TRUE(waitFor([this] { return table().count() == 1; }, 20s));

    EXPECT_EQ(rowsMeanwhile, 0) << "the timer fired while the download was held back";
    EXPECT_EQ(noticeMeanwhile, u"正在下载 %1 …"_s.arg(server.url("/slow.txt")));
    // The second import while the first one ran was refused, and asked for no URL.
    EXPECT_EQ(m_dialogs.urlAsks, 1);
    ASSERT_EQ(m_messages.warnings.size(), 1);
    EXPECT_TRUE(m_messages.warnings.front().contains(server.url("/slow.txt")));
    EXPECT_FALSE(m_messages.warnings.front().contains(u"s3cret"_s));
    EXPECT_TRUE(waitFor([this] { return notice().isEmpty(); }, 5s));
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(UrlImportTest, AFailureNamesTheUrlWithoutItsLoginAndTheCause)
{
    m_dialogs.urlAnswer = withLogin("/missing.txt");
    trigger(CmdFileImportUrl);
    ASSERT_TRUE(waitFor([this] { return !m_messages.warnings.isEmpty(); }, 10s));
    EXPECT_EQ(m_messages.warnings.front(),
        u"无法从网址 %1 导入列表：服务器回复 HTTP 404"_s.arg(server.url("/missing.txt")));
    EXPECT_EQ(table().count(), 0);
    EXPECT_TRUE(notice().isEmpty());

    // A cancelled dialog downloads nothing.
    m_dialogs.urlAnswer.clear();
    trigger(CmdFileImportUrl);
    QTest::qWait(50);
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_EQ(m_messages.warnings.size(), 1);
}

// The box takes URLs only: a list file's path typed into it is refused, the file left unread.
TEST_F(UrlImportTest, APathIsNoUrlAndItsFileIsNotRead)
{
    const QString path = m_dir.filePath(u"local.txt"_s);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("127.0.0.1:1\n");
    file.close();
    m_dialogs.urlAnswer = path;
    trigger(CmdFileImportUrl);
    ASSERT_TRUE(waitFor([this] { return !m_messages.warnings.isEmpty(); }, 10s));
    EXPECT_EQ(m_messages.warnings.front(),
        u"无法从网址 %1 导入列表：只支持 http 和 https 网址"_s.arg(path));
    EXPECT_EQ(table().count(), 0);
}

TEST_F(UrlImportTest, ClosingTheWindowEndsADownloadInFlight)
{
    std::atomic<bool> clientLeft { false };
    server.route("/silent.txt", [&clientLeft](Connection &connection, const SeenRequest &) {
        connection.waitForClose(60s);
        clientLeft = true;
    });
    m_dialogs.urlAnswer = server.url("/silent.txt");
    trigger(CmdFileImportUrl);
    ASSERT_TRUE(waitFor([this] { return server.requests().size() == 1; }, 10s));

    m_frame->close();
    EXPECT_FALSE(m_frame->isVisible());
    // The transfer ended with the window rather than at its 30 s time-out.
    EXPECT_TRUE(waitFor([&clientLeft] { return clientLeft.load(); }, 10s));
    QTest::qWait(50);
    EXPECT_EQ(table().count(), 0);
    EXPECT_TRUE(m_messages.warnings.isEmpty());
    EXPECT_TRUE(notice().isEmpty());
}

} // namespace
} // namespace korvel::test

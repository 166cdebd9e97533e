#include "window_fixture.h"

#include "table/proxy_table.h"
#include "ui/commands.h"
#include "ui/row_problems.h"
#include "ui/translations.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QToolTip>

#include <functional>

using namespace Qt::StringLiterals;

namespace korvel::test {
namespace {

// A list as it comes from the internet: a blank line, a comment, a line with no port, one
// whose address is no address, two lines a mend makes proxies of, and two proxies.
constexpr char kMessyList[] = "10.0.0.1:8080\r\n"
                              "\r\n"
                              "# free proxies, updated hourly\r\n"
                              "10.0.0.9\r\n"
                              "bad_host!:80\r\n"
                              "10.0.0.2 3128\r\n"
                              " 10.0.0.3:1080 \r\n"
                              "10.0.0.4:8000\r\n";

class RowProblemsTest : public WindowTest {
protected:
    RowProblemNotice *notice() const { return m_frame->findChild<RowProblemNotice *>(); }
    QString noticeText() const
    {
        QCoreApplication::processEvents();
        return notice()->text();
    }
    QString statusNotice() const
    {
        const auto *label = m_frame->findChild<QLabel *>(u"noticePane"_s);
        return label->isHidden() ? QString() : label->text();
    }
    QStringList rows() const
    {
        QStringList lines;
        for (int row = 0; row < table().count(); ++row)
            lines << table().cell(row, ColAddress) + u'|' + table().cell(row, ColPort);
        return lines;
    }
    QString writeList(const QByteArray &bytes) const
    {
        const QString file = path(u"messy.txt"_s);
        QFile out(file);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        return file;
    }
    // Rows in list order, each with the result a run gave it.
    void addRows(const std::vector<std::pair<QString, CheckStatus>> &rows)
    {
        ResultBatch results;
        for (const auto &[line, status] : rows) {
            const qsizetype colon = line.indexOf(u':');
            const int row = colon < 0
                ? table().appendProxy(QString(), line)
                : table().appendProxy(line.first(colon), line.sliced(colon + 1));
            if (status == CheckStatus::NotChecked)
                continue;
            CheckResult result;
            result.status = status;
            // A reply came back: a delay to show.
            if (status == CheckStatus::Works || status == CheckStatus::HttpError)
                result.delayMs = 100;
            results.push_back({ table().rowId(row), result });
        }
        table().setResults(results);
    }
};

const QString kExpectedNotice = u"有 4 行不是代理：空行 1，注释 1，缺少端口 1，地址无效 1。"
                                u"有 2 行写法不规范，修正后可以测试：多余空格 1，以空格分隔 1。"_s;

TEST_F(RowProblemsTest, EveryWayOfReadingAListCountsTheRowsThatAreNoProxies)
{
    const QString file = writeList(kMessyList);
    const std::pair<const char *, std::function<void()>> reads[] = {
        { "open",
            [&] {
                m_dialogs.openName = file;
                trigger(CmdFileOpen);
            } },
        { "command line", [&] { m_frame->openFile(file); } },
        { "paste",
            [&] {
                QGuiApplication::clipboard()->setText(QString::fromUtf8(kMessyList));
                trigger(CmdEditPaste);
            } },
    };
    for (const auto &[how, read] : reads) {
        SCOPED_TRACE(how);
        table().clear();
        QCoreApplication::processEvents();
        EXPECT_TRUE(noticeText().isEmpty());
        read();
        ASSERT_EQ(table().count(), 8);
        EXPECT_EQ(noticeText(), kExpectedNotice);
        EXPECT_EQ(notice()->removeButton()->text(), u"去除这 4 行"_s);
        EXPECT_EQ(notice()->mendButton()->text(), u"修正 2 行"_s);
    }
    EXPECT_TRUE(m_messages.warnings.isEmpty()) << m_messages.warnings.join(u'\n').toStdString();
}

TEST_F(RowProblemsTest, TheNoticeRemovesTheRowsThatAreNoProxiesAndMendsTheOthers)
{
    m_frame->openFile(writeList(kMessyList));
    ASSERT_EQ(noticeText(), kExpectedNotice);

    QTest::mouseClick(notice()->removeButton(), Qt::LeftButton);
    EXPECT_EQ(rows(),
        QStringList(
            { u"10.0.0.1|8080"_s, u"|10.0.0.2 3128"_s, u" 10.0.0.3|1080 "_s, u"10.0.0.4|8000"_s }));
    EXPECT_EQ(statusNotice(), u"去除不是代理的行：删除了 4 行（Ctrl+Z 撤消）"_s);
    // Only the rows a mend helps are left to tell about.
    EXPECT_EQ(noticeText(), u"有 2 行写法不规范，修正后可以测试：多余空格 1，以空格分隔 1。"_s);
    EXPECT_TRUE(notice()->removeButton()->isHidden());

    QTest::mouseClick(notice()->mendButton(), Qt::LeftButton);
    EXPECT_EQ(rows(),
        QStringList(
            { u"10.0.0.1|8080"_s, u"10.0.0.2|3128"_s, u"10.0.0.3|1080"_s, u"10.0.0.4|8000"_s }));
    EXPECT_EQ(statusNotice(), u"已修正 2 行（Ctrl+Z 撤消）"_s);
    EXPECT_TRUE(noticeText().isEmpty());

    // Ctrl+Z undoes the mend, and only the last command.
    trigger(CmdEditUndo);
    EXPECT_EQ(rows(),
        QStringList(
            { u"10.0.0.1|8080"_s, u"|10.0.0.2 3128"_s, u" 10.0.0.3|1080 "_s, u"10.0.0.4|8000"_s }));
    EXPECT_EQ(statusNotice(), u"已恢复 2 行"_s);
    EXPECT_EQ(noticeText(), u"有 2 行写法不规范，修正后可以测试：多余空格 1，以空格分隔 1。"_s);
    EXPECT_FALSE(action(CmdEditUndo)->isEnabled());
    trigger(CmdEditUndo);
    EXPECT_EQ(table().count(), 4);

    // A closed notice stays closed until rows come in again.
    QTest::mouseClick(
        qobject_cast<QAbstractButton *>(notice()->findChild<QWidget *>(u"closeRowProblems"_s)),
        Qt::LeftButton);
    EXPECT_TRUE(noticeText().isEmpty());
    table().deleteRow(0);
    EXPECT_TRUE(noticeText().isEmpty());
    m_frame->openFile(writeList(kMessyList));
    EXPECT_FALSE(noticeText().isEmpty());
}

TEST_F(RowProblemsTest, EachReadIsToldAboutItsOwnRows)
{
    m_frame->openFile(writeList(kMessyList));
    ASSERT_EQ(noticeText(), kExpectedNotice);
    QTest::mouseClick(
        qobject_cast<QAbstractButton *>(notice()->findChild<QWidget *>(u"closeRowProblems"_s)),
        Qt::LeftButton);
    ASSERT_TRUE(noticeText().isEmpty());

    QGuiApplication::clipboard()->setText(u"10.0.0.7:80\n\n# more\n"_s);
    trigger(CmdEditPaste);
    ASSERT_EQ(table().count(), 11);
    EXPECT_EQ(noticeText(), u"有 2 行不是代理：空行 1，注释 1。"_s);
    QTest::mouseClick(notice()->removeButton(), Qt::LeftButton);
    // The file's own rows stay as they were read.
    EXPECT_EQ(table().count(), 9);
    EXPECT_EQ(table().cell(1, ColPort), QString());
    EXPECT_EQ(table().cell(2, ColPort), u"# free proxies, updated hourly"_s);
    EXPECT_EQ(table().cell(8, ColAddress), u"10.0.0.7"_s);
    EXPECT_TRUE(noticeText().isEmpty());
}

struct RemovalCase {
    int command;
    const char *name;
    // The rows left, in order, as address|port.
    QStringList left;
};

class RowRemovalTest : public RowProblemsTest,
                       public ::testing::WithParamInterface<RemovalCase> { };

TEST_P(RowRemovalTest, SaysHowManyRowsItRemovedAndCtrlZBringsThemBack)
{
    const RemovalCase &c = GetParam();
    addRows({ { u"10.0.0.1:80"_s, CheckStatus::Works }, { u"10.0.0.2:80"_s, CheckStatus::Timeout },
        { u"10.0.0.3:80"_s, CheckStatus::Refused }, { u"# note"_s, CheckStatus::Invalid },
        { u"10.0.0.1:080"_s, CheckStatus::NotChecked },
        { u"10.0.0.4:80"_s, CheckStatus::NotChecked }, { u"10.0.0.4:80"_s, CheckStatus::Works },
        { u"10.0.0.5:80"_s, CheckStatus::HttpError } });
    const QStringList before = rows();
    trigger(c.command);
    EXPECT_EQ(rows(), c.left);
    const int removed = int(before.size() - c.left.size());
    EXPECT_EQ(statusNotice(),
        u"%1：删除了 %2 行（Ctrl+Z 撤消）"_s.arg(QString::fromUtf8(c.name)).arg(removed));
    ASSERT_TRUE(action(CmdEditUndo)->isEnabled());
    trigger(CmdEditUndo);
    EXPECT_EQ(rows(), before);
    EXPECT_EQ(statusNotice(), u"已恢复 %1 行"_s.arg(removed));
    // The results came back with the rows.
    EXPECT_EQ(table().record(1)->result().status, CheckStatus::Timeout);
    trigger(c.command);
    trigger(c.command);
    EXPECT_EQ(statusNotice(), u"%1：没有要删除的行"_s.arg(QString::fromUtf8(c.name)));
}

INSTANTIATE_TEST_SUITE_P(Commands, RowRemovalTest,
    ::testing::Values(
        // Refused and invalid rows show the timeout text in their delay too: they go.
        RemovalCase { CmdFilterClearTimeout, "清除超时",
            { u"10.0.0.1|80"_s, u"10.0.0.1|080"_s, u"10.0.0.4|80"_s, u"10.0.0.4|80"_s,
                u"10.0.0.5|80"_s } },
        RemovalCase { CmdFilterClearUnusable, "清除不可用",
            { u"10.0.0.1|80"_s, u"10.0.0.1|080"_s, u"10.0.0.4|80"_s, u"10.0.0.4|80"_s } },
        RemovalCase { CmdFilterClearInvalid, "清除无效",
            { u"10.0.0.1|80"_s, u"10.0.0.2|80"_s, u"10.0.0.3|80"_s, u"10.0.0.1|080"_s,
                u"10.0.0.4|80"_s, u"10.0.0.4|80"_s, u"10.0.0.5|80"_s } },
        // The same address, port, protocol and login, whatever the results: the first stays.
        RemovalCase { CmdFilterRemoveDuplicates, "去除重复",
            { u"10.0.0.1|80"_s, u"10.0.0.2|80"_s, u"10.0.0.3|80"_s, u"|# note"_s, u"10.0.0.4|80"_s,
                u"10.0.0.5|80"_s } }));

TEST_F(RowProblemsTest, DuplicatesDifferByProtocolOrLogin)
{
    QGuiApplication::clipboard()->setText(u"socks5://10.0.0.1:1080\n"
                                          "http://10.0.0.1:1080\n"
                                          "socks5://user:pw@10.0.0.1:1080\n"
                                          "socks5h://10.0.0.1:1080\n"
                                          "SOCKS5://user:pw@10.0.0.1:1080\n"_s);
    trigger(CmdEditPaste);
    ASSERT_EQ(table().count(), 5);
    trigger(CmdFilterRemoveDuplicates);
    EXPECT_EQ(table().count(), 3);
    EXPECT_EQ(statusNotice(), u"去除重复：删除了 2 行（Ctrl+Z 撤消）"_s);
}

TEST_F(RowProblemsTest, TheNoticeSpeaksEnglishInTheEnglishWindow)
{
    const Translations english(QLocale(QLocale::English, QLocale::UnitedStates));
    recreateWindow();
    m_frame->openFile(writeList(kMessyList));
    EXPECT_EQ(noticeText(),
        u"4 rows are not proxies: blank 1, comment 1, no port 1, bad address 1. "
        u"2 rows can be tested once mended: extra spaces 1, separated by spaces 1."_s);
    EXPECT_EQ(notice()->removeButton()->text(), u"Remove These 4 Rows"_s);
    QTest::mouseClick(notice()->removeButton(), Qt::LeftButton);
    EXPECT_EQ(statusNotice(), u"Remove rows that are no proxies: 4 rows deleted (Ctrl+Z undoes)"_s);
}

TEST_F(RowProblemsTest, TheStatusOfAnInvalidRowNamesTheReasonInItsToolTip)
{
    const std::pair<QString, QString> cases[] = {
        { u""_s, u"空行：没有地址和端口"_s },
        { u"# list"_s, u"注释行，不是代理"_s },
        { u"10.0.0.9"_s, u"只有地址，没有端口"_s },
        { u"bad_host!:80"_s, u"地址不是 IP 地址或主机名"_s },
        { u"10.0.0.1:99999"_s, u"端口不是 1 到 65535 之间的数字"_s },
        { u"10.0.0.1 8080"_s, u"地址和端口之间是空格，不是冒号"_s },
    };
    for (const auto &[line, reason] : cases)
        addRows({ { line, CheckStatus::Invalid } });
    auto *list = m_frame->findChild<QTableView *>(u"listView"_s);
    for (int row = 0; row < int(std::size(cases)); ++row) {
        SCOPED_TRACE(cases[row].first.toStdString());
        const QRect cell = list->visualRect(list->model()->index(row, ColStatus));
        ASSERT_TRUE(cell.isValid());
        QHelpEvent help(
            QEvent::ToolTip, cell.center(), list->viewport()->mapToGlobal(cell.center()));
        QApplication::sendEvent(list->viewport(), &help);
        EXPECT_EQ(QToolTip::text(), cases[row].second);
        QToolTip::hideText();
    }
}

} // namespace
} // namespace korvel::test

/*
 * Drives the statistics dock of a whole main window and reads its figures back from the Qt chart
 * objects. Rows reach the table with ready-made results, or through a real run against servers on
 * this machine. The chart readers first wait until the panel's refresh timer has stopped, then
 * return ChartValues, labels beside their counts, which the tests compare with a list written out
 * in reading order. The remaining tests carry the dock's place and visibility through restarts of
 * the window, and export the charts as PNG files, where the fixture's dialogs supply a name set
 * beforehand and its messages record what was said.
 */
#include "window_fixture.h"

#include "engine/check_run.h"
#include "lists/run_statistics.h"
#include "local_servers.h"
#include "table/proxy_sort_model.h"
#include "table/proxy_table.h"
#include "tls_page_server.h"
#include "ui/commands.h"
#include "ui/filter_bar.h"
#include "ui/statistics_panel.h"

#include <QAbstractBarSeries>
#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDockWidget>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QMenu>
#include <QMenuBar>
#include <QPieSeries>
#include <QPieSlice>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>
#include <ostream>

using namespace Qt::StringLiterals;

namespace korvel {

// GoogleTest finds this by argument-dependent lookup, so it stands in korvel rather than in the
// nested test namespaces. Labels 中国 and 日本 with the counts 1 and 2 print as "{ 中国=1 日本=2 }".
void PrintTo(const ChartValues &chart, std::ostream *out)
{
    *out << '{';
    // value(i) gives 0 past the end of the list, so a chart with fewer counts than labels can
    // still be printed; indexing would not allow that.
    for (qsizetype i = 0; i < chart.labels.size(); ++i)
        *out << ' ' << chart.labels[i].toStdString() << '=' << chart.values.value(i);
    *out << " }";
}

namespace test {
namespace {

// Every proxy behind 127.0.0.6 is in Japan, the rest in China.
LookupReply byAddress(const std::string &ip)
{
    // Must stay the address of the japan proxy in the run test, which asserts it. A proxy at
    // another address would be counted under China.
    if (ip == "127.0.0.6")
        return { R"({"ret":1,"country":"日本","province":"东京","city":"东京","isp":""})", 200 };
    return { R"({"ret":1,"country":"中国","province":"北京","city":"北京","isp":"联通"})", 200 };
}

// A macro argument may hold commas only inside parentheses. This call supplies them, so an
// EXPECT_EQ can spell out both lists in braces.
ChartValues values(const QStringList &labels, const QList<qreal> &counts)
{
    return { labels, counts };
}

// The helpers search the current window on every call instead of keeping pointers, so they still
// hold after recreateWindow().
class StatisticsPanelTest : public WindowTest {
protected:
    QDockWidget *dock() const { return m_frame->findChild<QDockWidget *>(u"statisticsDock"_s); }
    StatisticsPanel *panel() const { return m_frame->findChild<StatisticsPanel *>(); }
    // Null when no chart view has that object name. bars() and slices() use the result directly,
    // so they must be given a name that exists.
    QChart *chart(const QString &name) const
    {
        auto *view = m_frame->findChild<QChartView *>(name);
        return view ? view->chart() : nullptr;
    }
    // The figures drawn, once the panel has caught up with the rows.
    ChartValues bars(const QString &name) const
    {
        // Waits before looking up the series, so that no pointer taken before a refresh is read
        // after it.
        settle();
        ChartValues shown;
        QChart *c = chart(name);
        // constFirst() needs a series and a bar set to be there, even in a chart with no bars,
        // such as the countries while only failures are shown.
        const auto *series = qobject_cast<QAbstractBarSeries *>(c->series().constFirst());
        const QBarSet *set = series->barSets().constFirst();
        // The axis with the numbers fails this cast and is passed over; the labels come from the
        // category axis alone.
        for (QAbstractAxis *axis : c->axes()) {
            if (auto *categories = qobject_cast<QBarCategoryAxis *>(axis))
                shown.labels = categories->categories();
        }
        for (int i = 0; i < set->count(); ++i)
            shown.values.append(set->at(i));
        // Read from the top down, as the user reads them.
        if (series->type() == QAbstractSeries::SeriesTypeHorizontalBar) {
            // Qt Charts draws the first category of a horizontal chart at the bottom. Both lists
            // are turned so that each label keeps its count: 中国, 日本 with 1, 2 becomes 日本, 中国 with
            // 2, 1.
            std::reverse(shown.labels.begin(), shown.labels.end());
            std::reverse(shown.values.begin(), shown.values.end());
        }
        return shown;
    }
    // Slices come in the order the series holds them, and those of value 0 are included, so the
    // expected lists name them too.
    ChartValues slices(const QString &name) const
    {
        settle();
        ChartValues shown;
        const auto *series = qobject_cast<QPieSeries *>(chart(name)->series().constFirst());
        for (const QPieSlice *slice : series->slices()) {
            shown.labels.append(slice->label());
            shown.values.append(slice->value());
        }
        return shown;
    }
    // Pending events run first, because one of them may be what starts the timer; only afterwards
    // does an idle timer mean that the charts are up to date. qWaitFor keeps the event loop going
    // so that the timer can fire. After 5 seconds the wait is recorded as a failure, but the
    // caller still reads the chart.
    void settle() const
    {
        auto *timer = panel()->findChild<QTimer *>(u"statisticsRefresh"_s);
        QCoreApplication::processEvents();
        EXPECT_TRUE(QTest::qWaitFor([timer] { return !timer->isActive(); }, 5000));
    }
    QAction *statisticsAction() const { return action(CmdViewStatistics); }

    // Runs the table's rows against servers on this machine and waits for the final tick.
    void runAll()
    {
        // The settings are written and synced before the command is given, so that the run starts
        // with the servers of this fixture. The assertion at the end leaves only this helper; the
        // test notices a failed start when it checks its rows' status.
        QSettings &s = m_settings->settings();
        s.setValue(u"SERVER/TestServer"_s, m_page.hostPort());
        s.setValue(u"SERVER/HttpsTestServer"_s, m_tls.hostPort());
        s.setValue(u"SERVER/CaFile"_s, TlsPageServer::caFile());
        s.setValue(u"SERVER/LookupHost"_s, m_lookup.hostPort());
        s.setValue(u"SETTING/TimeOut"_s, 2);
        s.sync();
        ASSERT_TRUE(runCommand(CmdTestStart));
    }

    TestPageServer m_page;
    TlsPageServer m_tls;
    // The lookup is answered by byAddress, so a proxy's address alone decides its country.
    LookupService m_lookup { byAddress };
};

// Two proxies in Japan and one in China answer; one refuses, one answers 502. The charts count
// what the table shows, and only the working rows for delays, countries and protocols.
TEST_F(StatisticsPanelTest, TheChartsCountARunAndFollowTheFilter)
{
    ScriptedProxy china({ ProxyMode::Answer });
    ScriptedProxy japan({ ProxyMode::Answer }, 1, 5);
    ScriptedProxy badGateway({ ProxyMode::Status502 });
    ASSERT_EQ(japan.address(), u"127.0.0.6"_s);
    // The order matters: the three working proxies take rows 0 to 2, which the loop below reads.
    // The Japanese one is added twice on purpose, to give the two countries different counts.
    table().appendProxy(china.address(), china.portText());
    table().appendProxy(japan.address(), japan.portText());
    table().appendProxy(japan.address(), japan.portText());
    table().appendProxy(badGateway.address(), badGateway.portText());
    table().appendProxy(u"127.0.0.1"_s, QString::number(refusedPort()));
    statisticsAction()->trigger();
    ASSERT_TRUE(dock()->isVisible());
    runAll();

    // The histogram over the working rows' own delays; the 502's delay is not among them.
    QList<qreal> buckets(kDelayBucketCount, 0);
    // Real delays differ from run to run, so the expected histogram is built from those the rows
    // now hold. The status is asserted first because the delay is dereferenced without a test of
    // its own.
    for (int row = 0; row < 3; ++row) {
        ASSERT_EQ(table().record(row)->result().status, CheckStatus::Works) << row;
        ++buckets[delayBucketOf(*table().record(row)->result().delayMs)];
    }
    // All buckets are named, the empty ones too, because the delay chart keeps a bar for each.
    QStringList bucketLabels;
    for (int bucket = 0; bucket < kDelayBucketCount; ++bucket)
        bucketLabels << delayBucketLabel(bucket);
    EXPECT_EQ(bars(u"delayChart"_s), values(bucketLabels, buckets));
    // Unlike the delay chart, this one shows only statuses that occur: 3 + 1 + 1 makes the five
    // rows.
    EXPECT_EQ(
        bars(u"statusChart"_s), values({ u"可用"_s, u"拒绝连接"_s, u"网关错误"_s }, { 3, 1, 1 }));
    // Japan comes first with the larger count, although the Chinese proxy was added before it.
    EXPECT_EQ(bars(u"countryChart"_s), values({ u"日本"_s, u"中国"_s }, { 2, 1 }));
    EXPECT_EQ(slices(u"protocolChart"_s),
        values({ u"HTTP"_s, u"HTTPS"_s, u"SOCKS4"_s, u"SOCKS5"_s }, { 3, 0, 0, 0 }));
    EXPECT_EQ(slices(u"anonymityChart"_s),
        values({ u"未知"_s, u"透明"_s, u"匿名"_s, u"高匿"_s }, { 3, 0, 0, 0 }));

    auto *bar = m_frame->findChild<FilterBar *>();
    auto *status = bar->findChild<QComboBox *>(u"filterStatus"_s);
    // With only failures shown the three working rows drop out, which leaves two rows and nothing
    // to count for delays, countries or protocols.
    status->setCurrentIndex(status->findText(u"失败"_s));
    EXPECT_EQ(bars(u"statusChart"_s), values({ u"拒绝连接"_s, u"网关错误"_s }, { 1, 1 }));
    // Without working rows the delay chart keeps its labels with zero counts, while the country
    // chart loses its bars altogether.
    EXPECT_EQ(bars(u"delayChart"_s), values(bucketLabels, QList<qreal>(kDelayBucketCount, 0)));
    EXPECT_EQ(bars(u"countryChart"_s), ChartValues {});
    EXPECT_EQ(slices(u"protocolChart"_s).values, QList<qreal>({ 0, 0, 0, 0 }));

    // The status filter is lifted first: both Japanese rows work, so together with 失败 the country
    // would leave no rows. The country choices are then refreshed, because findData gives -1 for a
    // country that is not in the list yet.
    status->setCurrentIndex(status->findText(u"全部"_s));
    bar->refreshCountries();
    auto *country = bar->findChild<QComboBox *>(u"filterCountry"_s);
    country->setCurrentIndex(country->findData(u"日本"_s));
    EXPECT_EQ(bars(u"statusChart"_s), values({ u"可用"_s }, { 2 }));
    EXPECT_EQ(bars(u"countryChart"_s), values({ u"日本"_s }, { 2 }));
    EXPECT_EQ(slices(u"protocolChart"_s).values, QList<qreal>({ 2, 0, 0, 0 }));
}

// Hidden, the panel leaves the charts as they are; shown again, it counts the rows as they are
// then.
TEST_F(StatisticsPanelTest, AHiddenPanelCatchesUpWhenShown)
{
    statisticsAction()->trigger();
    CheckResult works;
    works.status = CheckStatus::Works;
    works.delayMs = 120;
    works.location.country = u"中国"_s;
    works.protocols = { Protocol::Socks5 };
    works.anonymity = Anonymity::Elite;
    // Results are addressed by row id, not by row number, so the number appendProxy returns is
    // turned into an id first.
    const int first = table().appendProxy(u"10.0.0.1"_s, u"80"_s);
    table().setResults(std::vector<RowResult> { { table().rowId(first), works } });
    EXPECT_EQ(bars(u"statusChart"_s), values({ u"可用"_s }, { 1 }));

    statisticsAction()->trigger();
    ASSERT_FALSE(dock()->isVisible());
    std::vector<RowResult> results;
    // Runs for i = 2, 3 and 4, which makes three more working rows. With the first row that is
    // four, and the row added after the loop stays unchecked.
    for (int i = 2; i < 5; ++i)
        results.push_back(
            { table().rowId(table().appendProxy(u"10.0.0.%1"_s.arg(i), u"80"_s)), works });
    table().appendProxy(u"10.0.0.9"_s, u"80"_s);
    table().setResults(results);
    // The table now holds five rows, yet the hidden panel must still show the count of 1 from
    // before.
    EXPECT_EQ(bars(u"statusChart"_s), values({ u"可用"_s }, { 1 }));

    statisticsAction()->trigger();
    ASSERT_TRUE(dock()->isVisible());
    EXPECT_EQ(bars(u"statusChart"_s), values({ u"未测"_s, u"可用"_s }, { 1, 4 }));
    EXPECT_EQ(bars(u"countryChart"_s), values({ u"中国"_s }, { 4 }));
    // All four working rows share the delay of 120, so a single bucket holds them all.
    EXPECT_EQ(bars(u"delayChart"_s).values[delayBucketOf(120)], 4);
    EXPECT_EQ(slices(u"protocolChart"_s).values, QList<qreal>({ 0, 0, 0, 4 }));
    EXPECT_EQ(slices(u"anonymityChart"_s).values, QList<qreal>({ 0, 0, 0, 4 }));
}

// A bar per target site the rows were asked for, with the rows that reached it; no chart before
// any was.
TEST_F(StatisticsPanelTest, ABarPerTargetSiteCountsTheRowsThatReachedIt)
{
    statisticsAction()->trigger();
    ASSERT_TRUE(dock()->isVisible());
    auto *targetChart = m_frame->findChild<QChartView *>(u"targetChart"_s);
    ASSERT_NE(targetChart, nullptr);
    // A row without results names no target site, so the chart has to stay hidden even though the
    // table is not empty.
    table().appendProxy(u"10.0.0.1"_s, u"80"_s);
    settle();
    EXPECT_FALSE(targetChart->isVisible());

    const auto worksWith = [](TargetVerdict shop, TargetVerdict blog) {
        CheckResult works;
        works.status = CheckStatus::Works;
        works.delayMs = 20;
        // The sites are listed as blog, then shop, while the parameters come as shop, then blog; a
        // change to one order must keep the names with their verdicts.
        works.targets = { { u"blog"_s, blog, TargetReason::None, 200, 5, 8 },
            { u"shop"_s, shop, TargetReason::None, 200, 5, 8 } };
        return works;
    };
    std::vector<RowResult> results;
    // Only Reached counts. Shop has it in the first two rows, which gives 2; blog is blocked,
    // failed and blocked, which gives 0 and still a bar. The first element spells out std::pair,
    // from which the list takes its type.
    for (const auto &[shop, blog] : { std::pair { TargetVerdict::Reached, TargetVerdict::Blocked },
             { TargetVerdict::Reached, TargetVerdict::Failed },
             { TargetVerdict::Failed, TargetVerdict::Blocked } })
        results.push_back(
            { table().rowId(table().appendProxy(u"10.0.1.1"_s, u"80"_s)), worksWith(shop, blog) });
    table().setResults(results);
    EXPECT_EQ(bars(u"targetChart"_s), values({ u"blog"_s, u"shop"_s }, { 0, 2 }));
    EXPECT_TRUE(targetChart->isVisible());
}

// Hidden on a first start; the menu item beside the status bar's and the tool bar's button show
// and hide it, and the next window comes back with the dock as the last was closed.
TEST_F(StatisticsPanelTest, TheDockIsToggledFromTheMenuAndRememberedAcrossStarts)
{
    ASSERT_NE(dock(), nullptr);
    EXPECT_FALSE(dock()->isVisible());
    EXPECT_EQ(dock()->windowTitle(), u"统计"_s);
    EXPECT_EQ(m_frame->dockWidgetArea(dock()), Qt::RightDockWidgetArea);
    QAction *item = statisticsAction();
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->isCheckable());
    EXPECT_FALSE(item->isChecked());
    QList<QAction *> options;
    // The menu is found by an item it contains, not by its title or position. If none has the
    // status bar item, options stays empty and indexOf gives -1, which the assertion below
    // catches.
    for (const QMenu *menu : m_frame->mainMenu().menus) {
        if (menu->actions().contains(action(CmdViewStatusBar)))
            options = menu->actions();
    }
    const qsizetype statusBar = options.indexOf(action(CmdViewStatusBar));
    ASSERT_GE(statusBar, 0);
    ASSERT_LT(statusBar + 1, options.size());
    EXPECT_EQ(options[statusBar + 1], item);
    EXPECT_TRUE(m_frame->findChild<QToolBar *>(u"mainToolBar"_s)->actions().contains(item));

    item->trigger();
    EXPECT_TRUE(dock()->isVisible());
    EXPECT_TRUE(item->isChecked());
    // Closed by its own button, the dock unchecks the item.
    dock()->close();
    EXPECT_FALSE(item->isChecked());
    item->trigger();
    // Moved away from the right, where a first start puts it; otherwise a restored place could not
    // be told from the default one.
    m_frame->addDockWidget(Qt::LeftDockWidgetArea, dock());
    ASSERT_TRUE(m_frame->close());

    recreateWindow();
    EXPECT_TRUE(dock()->isVisible());
    EXPECT_TRUE(statisticsAction()->isChecked());
    EXPECT_EQ(m_frame->dockWidgetArea(dock()), Qt::LeftDockWidgetArea);
    EXPECT_TRUE(m_settings->settings().allKeys().contains(u"Window/State"_s));

    // The second round closes with the dock hidden, so a window that simply came back with the
    // dock shown would fail here.
    statisticsAction()->trigger();
    ASSERT_TRUE(m_frame->close());
    recreateWindow();
    EXPECT_FALSE(dock()->isVisible());
    EXPECT_FALSE(statisticsAction()->isChecked());
}

// The button saves the charts as a PNG picture where the dialog says; a place that cannot be
// written is told in Chinese and leaves nothing behind.
TEST_F(StatisticsPanelTest, ExportImageSavesAPngOrSaysWhyNot)
{
    statisticsAction()->trigger();
    table().appendProxy(u"10.0.0.1"_s, u"80"_s);
    auto *button = dock()->findChild<QToolButton *>(u"exportImageButton"_s);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), u"导出图片"_s);

    // The name given in the dialog and the file expected from it. A name without an ending gets
    // .png, so bare becomes bare.png.
    struct Case {
        QString chosen;
        QString written;
    };
    const Case saved[] = { { path(u"charts.png"_s), path(u"charts.png"_s) },
        { path(u"bare"_s), path(u"bare.png"_s) } };
    for (const Case &c : saved) {
        SCOPED_TRACE(c.chosen.toStdString());
        // Must be set before the click, which opens the dialog and takes its answer at once.
        m_dialogs.imageName = c.chosen;
        QTest::mouseClick(button, Qt::LeftButton);
        QImageReader reader(c.written);
        // format() is empty when the file is absent or no image can be read from it, so a save
        // that wrote nothing already fails here.
        EXPECT_EQ(reader.format(), "png");
        const QImage image = reader.read();
        EXPECT_FALSE(image.isNull());
        EXPECT_GT(image.width(), 0);
        EXPECT_GT(QFile(c.written).size(), 0);
    }
    EXPECT_TRUE(m_messages.warnings.isEmpty());
    // Each save is confirmed, naming the file.
    EXPECT_EQ(m_messages.informations,
        QStringList({ u"统计图已保存为“%1”。"_s.arg(path(u"charts.png"_s)),
            u"统计图已保存为“%1”。"_s.arg(path(u"bare.png"_s)) }));
    // The dialog offers a name that tells the pictures apart.
    ASSERT_FALSE(m_dialogs.imageStartNames.isEmpty());
    // The name is made from the current time, so only its shape can be checked here; the next test
    // checks an exact name for a fixed time.
    EXPECT_TRUE(QRegularExpression(u"^korvel-统计-\\d{8}-\\d{6}\\.png$"_s)
                    .match(m_dialogs.imageStartNames.last())
                    .hasMatch())
        << m_dialogs.imageStartNames.last().toStdString();

    // The folder missing does not exist, so the file cannot be created.
    m_dialogs.imageName = path(u"missing/charts.png"_s);
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_EQ(m_messages.warnings.size(), 1);
    EXPECT_TRUE(m_messages.warnings[0].startsWith(u"无法导出图片"_s))
        << m_messages.warnings[0].toStdString();
    EXPECT_FALSE(QFile::exists(m_dialogs.imageName));

    // Cancelled: nothing is written and nothing said.
    m_dialogs.imageName.clear();
    // The counts stay at the one warning and two confirmations from above, so the cancelled dialog
    // added neither.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(m_messages.warnings.size(), 1);
    EXPECT_EQ(m_messages.informations.size(), 2);
}

// The picture carries its title, its time and the totals above the charts.
TEST_F(StatisticsPanelTest, TheExportedPictureHasATitleTheTimeAndTheTotals)
{
    statisticsAction()->trigger();
    ResultBatch results;
    // Two working rows, one failed and one unchecked: the heading must give these as 4 in all, 2,
    // 1 and 1.
    for (const CheckStatus status :
        { CheckStatus::Works, CheckStatus::Works, CheckStatus::Timeout, CheckStatus::NotChecked }) {
        const int row = table().appendProxy(u"10.0.0.1"_s, u"80"_s);
        CheckResult result;
        result.status = status;
        if (status == CheckStatus::Works)
            result.delayMs = 10;
        results.push_back({ table().rowId(row), result });
    }
    table().setResults(results);
    // A fixed time lets heading and file name be compared exactly. Its single digits show the
    // padding: 17:05:09 becomes 170509.
    const QDateTime at(QDate(2027, 1, 2), QTime(17, 5, 9));
    auto *panel = dock()->findChild<StatisticsPanel *>();
    ASSERT_NE(panel, nullptr);
    // The wording is checked on imageHeading itself, since the saved picture can show only that
    // something was drawn.
    EXPECT_EQ(imageHeading(shownStatistics(*m_frame->findChild<ProxySortModel *>()), at),
        QStringList(
            { u"Korvel 统计"_s, u"2027-01-02 17:05:09"_s, u"总数 4，可用 2，失败 1，未测 1"_s }));
    EXPECT_EQ(imageName(at), u"korvel-统计-20270102-170509.png"_s);

    m_dialogs.imageName = path(u"heading.png"_s);
    QTest::mouseClick(dock()->findChild<QToolButton *>(u"exportImageButton"_s), Qt::LeftButton);
    const QImage picture(path(u"heading.png"_s));
    ASSERT_FALSE(picture.isNull());
    // The charts are grabbed on their own to learn their height; what the saved picture has beyond
    // it is the band for the heading.
    const QImage charts = panel->findChild<QWidget *>(u"statisticsCharts"_s)->grab().toImage();
    ASSERT_GT(picture.height(), charts.height());
    // Text in the band above the charts: not every pixel there is the background.
    const int band = picture.height() - charts.height();
    // The corner pixel is taken as the background, so the heading must leave that corner free.
    const QColor background = picture.pixelColor(0, 0);
    int inked = 0;
    for (int y = 0; y < band; ++y)
        for (int x = 0; x < picture.width(); ++x)
            inked += picture.pixelColor(x, y) != background ? 1 : 0;
    // Asks for more than 50 differing pixels, so a few stray ones do not pass for text.
    EXPECT_GT(inked, 50);
}

} // namespace
} // namespace test
} // namespace korvel

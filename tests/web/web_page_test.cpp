// The page in a real browser: Debian's chromium, headless, loads it from the web service in
// process and its DOM is read back once the page has drawn what the API gave it.

#include "web/pool_snapshots.h"
#include "web/web_server.h"

#include "../pool/pool_test_support.h"
#include "devtools_page.h"
#include "raw_client.h"
#include "wait_for.h"
#include "web_test_pool.h"

#include <QDir>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace korvel;
using namespace korvel::test;
using namespace Qt::StringLiterals;

namespace {

// KORVEL_CHROMIUM names another browser binary; otherwise chromium on the PATH.
QString chromium()
{
    const QString named = qEnvironmentVariable("KORVEL_CHROMIUM");
    return named.isEmpty() ? QStandardPaths::findExecutable(u"chromium"_s) : named;
}

class WebPageTest : public PoolFixture {
protected:
    void SetUp() override
    {
        if (chromium().isEmpty())
            GTEST_SKIP() << "chromium is not installed (apt-get install chromium, or set "
                            "KORVEL_CHROMIUM): the page is not tested in a browser";
    }

    void start(bool english = false, std::function<void(const QString &)> write = {})
    {
        (write ? write : [](const QString &path) { writeKnownPool(path, kNow); })(path());
        PoolError error;
        m_pool = PoolSnapshots::open(path(), std::chrono::hours(1), &error, [] { return kNow; });
        ASSERT_TRUE(m_pool) << test::described(error);
        WebSettings settings;
        settings.english = english;
        m_server = std::make_unique<WebServer>(*m_pool, settings);
        ASSERT_TRUE(m_server->listen(QHostAddress(QHostAddress::LocalHost), 0));
    }

    QString url(const QString &fragment = {}) const
    {
        return u"http://127.0.0.1:%1/%2"_s.arg(m_server->serverPort()).arg(fragment);
    }

    // Runs the browser on the page with the extra arguments, serving it meanwhile; its
    // standard output.
    QByteArray browse(const QStringList &extra, const QString &target)
    {
        QTemporaryDir profile;
        QStringList arguments = headlessOptions(profile.path());
        arguments << u"--virtual-time-budget=20000"_s;
        arguments << extra << target;
        QProcess browser;
        browser.start(chromium(), arguments);
        const bool ended = waitFor([&browser] { return browser.state() == QProcess::NotRunning; },
            std::chrono::seconds(90));
        if (!ended) {
            browser.kill();
            browser.waitForFinished();
        }
        EXPECT_TRUE(ended) << "chromium did not finish";
        return browser.readAllStandardOutput();
    }
    QString dom(const QString &fragment = {})
    {
        const QString page = QString::fromUtf8(browse({ u"--dump-dom"_s }, url(fragment)));
        EXPECT_TRUE(page.contains(u"data-ready=\"1\""_s)) << page.left(2000).toStdString();
        return page;
    }
    RawReply api(const QByteArray &target)
    {
        RawClient client;
        EXPECT_TRUE(client.open(QHostAddress(QHostAddress::LocalHost), m_server->serverPort()));
        return client.exchange(getRequest(target));
    }

    std::unique_ptr<PoolSnapshots> m_pool;
    std::unique_ptr<WebServer> m_server;
};

QString textOf(const QString &page, const QString &id)
{
    const QRegularExpression pattern(u"id=\"%1\"[^>]*>([^<]*)<"_s.arg(id));
    return pattern.match(page).captured(1);
}

bool isShown(const QString &page, const QString &id)
{
    const QRegularExpression pattern(u"<[a-z]+ id=\"%1\"([^>]*)>"_s.arg(id));
    return !pattern.match(page).captured(1).contains(u"hidden"_s);
}

// The rows of the table, as "address:port", top first.
QStringList rowsOf(const QString &page)
{
    static const QRegularExpression row(u"<tr data-address=\"([^\"]*)\" data-port=\"([^\"]*)\""_s);
    QStringList rows;
    for (const QRegularExpressionMatch &m : row.globalMatch(page))
        rows.append(m.captured(1) + u':' + m.captured(2));
    return rows;
}

QStringList apiRows(const QJsonObject &page)
{
    QStringList rows;
    for (const QJsonValue proxy : page[u"proxies"_s].toArray())
        rows.append(proxy[u"address"_s].toString() + u':' + proxy[u"port"_s].toString());
    return rows;
}

TEST_F(WebPageTest, TheCountsChartsAndTableAreTheApis)
{
    start();
    const QString page = dom();
    EXPECT_EQ(textOf(page, u"count-total"_s), u"总数 5"_s);
    EXPECT_EQ(textOf(page, u"count-works"_s), u"可用 3"_s);
    EXPECT_EQ(textOf(page, u"count-failed"_s), u"失败 1"_s);
    EXPECT_EQ(textOf(page, u"count-untested"_s), u"未测 1"_s);
    EXPECT_FALSE(isShown(page, u"count-shown"_s));
    EXPECT_EQ(rowsOf(page), apiRows(api("/api/proxies").json()));
    for (const QString &chart : { u"chart-delays"_s, u"chart-statuses"_s, u"chart-countries"_s,
             u"chart-protocols"_s, u"chart-anonymity"_s })
        EXPECT_TRUE(page.contains(u"id=\"%1\""_s.arg(chart))) << chart.toStdString();
    EXPECT_TRUE(page.contains(u"data-label=\"works\" data-count=\"3\""_s));
    EXPECT_TRUE(page.contains(u"data-label=\"socks5\" data-count=\"2\""_s));
    EXPECT_TRUE(page.contains(u"data-label=\"100\" data-count=\"1\""_s));
}

const QString kReady = u"document.body && document.body.dataset.ready === '1'"_s;
const QString kRows
    = u"[...document.querySelectorAll('#rows tr')].map(r => r.dataset.address + ':' + r.dataset.port)"_s;

QStringList rowsShown(DevToolsPage &page)
{
    QStringList rows;
    for (const QJsonValue row : page.evaluate(kRows).toArray())
        rows.append(row.toString());
    return rows;
}

TEST_F(WebPageTest, AFilterChangesTheRowsAndAHeaderTheirOrder)
{
    start();
    DevToolsPage page;
    QString error;
    ASSERT_TRUE(page.start(chromium(), {}, &error)) << error.toStdString();
    ASSERT_TRUE(page.navigate(url()));
    ASSERT_TRUE(page.waitUntil(kReady));
    EXPECT_EQ(rowsShown(page), apiRows(api("/api/proxies").json()));
    page.evaluate(u"(() => { const s = document.getElementById('f-protocol'); s.value = 'socks5'; "
                  u"document.body.dataset.ready = ''; s.dispatchEvent(new Event('change')); "
                  u"return true; })()"_s);
    ASSERT_TRUE(page.waitUntil(kReady));
    EXPECT_EQ(rowsShown(page), (QStringList { u"127.0.1.5:1081"_s, u"127.0.1.1:8080"_s }));
    EXPECT_EQ(page.evaluate(u"document.getElementById('count-shown').hidden"_s).toBool(), false);
    EXPECT_EQ(page.evaluate(u"document.getElementById('count-shown').textContent"_s).toString(),
        u"已显示 2"_s);
    EXPECT_EQ(page.evaluate(u"location.hash"_s).toString(), u"#protocol=socks5"_s);
    EXPECT_EQ(page.evaluate(u"document.querySelector('#chart-statuses g[data-label=works]')"
                            u".dataset.count"_s)
                  .toString(),
        u"2"_s);
    page.evaluate(u"document.querySelector('th[data-sort=address]').click()"_s);
    EXPECT_TRUE(
        page.waitUntil(u"document.querySelector('#rows tr').dataset.address === '127.0.1.1'"_s));
    EXPECT_EQ(rowsShown(page), (QStringList { u"127.0.1.1:8080"_s, u"127.0.1.5:1081"_s }));
}

TEST_F(WebPageTest, AProxyOpensItsUptimeByHourAndItsLastChecks)
{
    start();
    const QString page = dom(u"#proxy=127.0.1.2:3128"_s);
    EXPECT_TRUE(isShown(page, u"detail"_s));
    EXPECT_EQ(textOf(page, u"detail-title"_s), u"127.0.1.2:3128"_s);
    const qsizetype rows = page.indexOf(u"id=\"detail-rows\""_s);
    ASSERT_GE(rows, 0);
    const QString checks = page.mid(rows, page.indexOf(u"</tbody>"_s, rows) - rows);
    EXPECT_EQ(checks.count(u"<tr>"_s), 4);
    EXPECT_EQ(checks.count(u"<td>超时</td>"_s), 2);
    const QJsonArray hours
        = api("/api/proxies/127.0.1.2:3128").json()[u"uptime_by_hour"_s].toArray();
    const qsizetype chart = page.indexOf(u"class=\"uptime\""_s);
    ASSERT_GE(chart, 0);
    EXPECT_EQ(
        page.mid(chart, page.indexOf(u"</svg>"_s, chart) - chart).count(u"<rect"_s), hours.size());
}

TEST_F(WebPageTest, PagesThroughAHundredThousandProxies)
{
    start(false, [](const QString &path) { writeLargePool(path, 100000, kNow); });
    const QString page = dom(u"#sort=-address&page=3"_s);
    EXPECT_EQ(rowsOf(page), apiRows(api("/api/proxies?sort=-address&offset=200&limit=100").json()));
    EXPECT_EQ(textOf(page, u"page-info"_s), u"第 3 / 1000 页"_s);
    EXPECT_EQ(textOf(page, u"count-total"_s), u"总数 100000"_s);

    DevToolsPage browser;
    QString error;
    ASSERT_TRUE(browser.start(chromium(), {}, &error)) << error.toStdString();
    ASSERT_TRUE(browser.navigate(url()));
    ASSERT_TRUE(browser.waitUntil(kReady));
    for (const QString &shown : { u"第 2 / 1000 页"_s, u"第 3 / 1000 页"_s }) {
        browser.evaluate(u"document.getElementById('next').click()"_s);
        EXPECT_TRUE(browser.waitUntil(
            u"document.getElementById('page-info').textContent === '%1'"_s.arg(shown)));
    }
    const QStringList rows = rowsShown(browser);
    EXPECT_EQ(rows.size(), 100);
    EXPECT_EQ(rows, apiRows(api("/api/proxies?offset=200&limit=100").json()));
    EXPECT_EQ(browser.evaluate(u"location.hash"_s).toString(), u"#page=3"_s);
    EXPECT_TRUE(browser.evaluate(u"document.getElementById('previous').disabled"_s) == false);
}

TEST_F(WebPageTest, TheEnglishSettingShowsNoChinese)
{
    start(true);
    const QString page = dom();
    EXPECT_TRUE(page.contains(u"<html lang=\"en\">"_s));
    EXPECT_EQ(textOf(page, u"count-total"_s), u"Total 5"_s);
    static const QRegularExpression chinese(
        u"[\\x{3000}-\\x{303f}\\x{3400}-\\x{9fff}\\x{ff00}-\\x{ffef}]"_s);
    const QRegularExpressionMatch found = chinese.match(page);
    EXPECT_FALSE(found.hasMatch())
        << page.mid(std::max<qsizetype>(0, found.capturedStart() - 80), 160).toStdString();
}

// KORVEL_WEB_SCREENSHOT=docs/web.png takes the README's picture of the page.
TEST_F(WebPageTest, TakesTheScreenshotWhenAsked)
{
    const QString target = qEnvironmentVariable("KORVEL_WEB_SCREENSHOT");
    if (target.isEmpty())
        GTEST_SKIP() << "KORVEL_WEB_SCREENSHOT names no file";
    start();
    browse({ u"--screenshot=%1"_s.arg(QDir::current().absoluteFilePath(target)),
               u"--window-size=1280,1000"_s, u"--hide-scrollbars"_s },
        url());
    EXPECT_TRUE(QFileInfo(target).size() > 0);
}

} // namespace

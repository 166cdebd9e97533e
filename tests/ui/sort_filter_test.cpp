#include "window_fixture.h"

#include "engine/check_run.h"
#include "local_servers.h"
#include "settings/target_settings.h"
#include "table/proxy_sort_model.h"
#include "table/proxy_table.h"
#include "tls_page_server.h"
#include "ui/commands.h"
#include "ui/filter_bar.h"

#include <QComboBox>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QTableView>

#include <set>

using namespace Qt::StringLiterals;

namespace korvel::test {
namespace {

class SortFilterWindowTest : public WindowTest {
protected:
    QTableView *list() const { return m_frame->findChild<QTableView *>(u"listView"_s); }
    ProxySortModel *view() const { return qobject_cast<ProxySortModel *>(list()->model()); }
    FilterBar *bar() const { return m_frame->findChild<FilterBar *>(); }
    QSet<QString> addressesOf(const std::vector<RowId> &ids) const
    {
        QSet<QString> addresses;
        for (const RowId id : ids)
            addresses.insert(table().record(table().indexOf(id))->address);
        return addresses;
    }

    TestPageServer m_page;
    TlsPageServer m_tls;
};

// Sorted by delay, a run moves every checked row above the unchecked ones: each result still
// shows in its own proxy's row, and the selection stays on the proxies the user chose.
TEST_F(SortFilterWindowTest, ARunUnderASortKeepsEachResultInItsRowAndTheSelectionOnItsProxies)
{
    ScriptedProxy answering({ ProxyMode::Answer });
    QSettings &s = m_settings->settings();
    s.setValue(u"SERVER/TestServer"_s, m_page.hostPort());
    s.setValue(u"SERVER/HttpsTestServer"_s, m_tls.hostPort());
    s.setValue(u"SERVER/CaFile"_s, TlsPageServer::caFile());
    s.setValue(u"SETTING/TimeOut"_s, 2);
    s.sync();
    const QString refused = QString::number(refusedPort());
    for (int i = 0; i < 8; ++i)
        table().appendProxy(u"127.0.0.%1"_s.arg(20 + i), refused);
    // Placed at source row 3 with refused rows on both sides, so its expected place at view row 8
    // can only come from the sort.
    table().insertProxy(3, answering.address(), answering.portText());

    // Sorting is on before the run, so results arrive in an ordered view and move rows while the
    // selection exists.
    list()->sortByColumn(ColDelay, Qt::DescendingOrder);
    QItemSelectionModel *selection = list()->selectionModel();
    // These are view rows. Select adds to the selection without clearing it, and Rows widens it to
    // whole rows, which selectedRows() requires.
    for (const int row : { 1, 4, 7 }) {
        selection->select(
            view()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    const QSet<QString> chosen = addressesOf(view()->rowIds(selection->selectedRows()));
    // Without this, two empty sets would compare equal below and prove nothing.
    ASSERT_EQ(chosen.size(), 3);

    ASSERT_TRUE(runCommand(CmdTestStart));

    EXPECT_EQ(addressesOf(view()->rowIds(selection->selectedRows())), chosen);
    ASSERT_EQ(view()->rowCount(), 9);
    for (int row = 0; row < view()->rowCount(); ++row) {
        const QString address = view()->index(row, ColAddress).data().toString();
        const QString status = view()->index(row, ColStatus).data().toString();
        const QString delay = view()->index(row, ColDelay).data().toString();
        if (address == answering.address()) {
            EXPECT_EQ(status, u"可用"_s) << row;
            EXPECT_TRUE(delay.endsWith(u" ms"_s)) << row;
        } else {
            EXPECT_EQ(status, u"拒绝连接"_s) << address.toStdString();
            // A refused row has its own status but still shows the timeout text as its delay.
            EXPECT_EQ(delay, timeoutText()) << address.toStdString();
        }
    }
    // Descending: the timed-out rows first, the one with a delay last.
    EXPECT_EQ(view()->index(8, ColAddress).data().toString(), answering.address());
}

// The bar's controls filter the view, hide rows without removing them, and come back with the
// window; Clear timeouts still removes the hidden timed-out rows.
TEST_F(SortFilterWindowTest, TheFilterHidesRowsCommandsActOnEveryRowAndTheBarIsRemembered)
{
    CheckResult works;
    works.status = CheckStatus::Works;
    works.delayMs = 80;
    works.location.country = u"中国"_s;
    CheckResult timedOut;
    timedOut.status = CheckStatus::Timeout;
    std::vector<RowResult> results;
    for (int i = 0; i < 6; ++i) {
        const int row = table().appendProxy(u"10.0.0.%1"_s.arg(i), u"80"_s);
        results.push_back({ table().rowId(row), i % 2 ? timedOut : works });
    }
    table().appendProxy(u"10.0.0.9"_s, u"80"_s);
    table().setResults(results);

    auto *status = bar()->findChild<QComboBox *>(u"filterStatus"_s);
    status->setCurrentIndex(status->findText(u"可用"_s));
    EXPECT_EQ(view()->rowCount(), 3);
    EXPECT_EQ(table().count(), 7);
    auto *text = bar()->findChild<QLineEdit *>(u"filterText"_s);
    text->setText(u"10.0.0.4"_s);
    EXPECT_EQ(view()->rowCount(), 1);
    auto *country = bar()->findChild<QComboBox *>(u"filterCountry"_s);
    bar()->refreshCountries();
    // The label counts all three working rows although the view shows one. findText() returns -1
    // when there is no such item.
    EXPECT_GE(country->findText(u"中国 (3)"_s), 0);

    // The one visible row works, so the three timed-out rows to remove are all hidden: 7 - 3 = 4.
    trigger(CmdFilterClearTimeout);
    EXPECT_EQ(table().count(), 4);
    for (int row = 0; row < table().count(); ++row)
        EXPECT_FALSE(table().record(row)->result().showsTimeout()) << row;
    EXPECT_EQ(view()->rowCount(), 1);

    recreateWindow();
    // The earlier status and text pointers belong to the previous window, so the controls are
    // looked up again.
    EXPECT_EQ(bar()->findChild<QComboBox *>(u"filterStatus"_s)->currentText(), u"可用"_s);
    EXPECT_EQ(bar()->findChild<QLineEdit *>(u"filterText"_s)->text(), u"10.0.0.4"_s);
    // The restored filter must be in force in the model, not just displayed in the bar.
    EXPECT_EQ(view()->filter().status, ProxyFilter::Status::Works);
    EXPECT_TRUE(m_settings->settings().contains(u"Window/Filter/Status"_s));
}

// The settings' target sites in the bar, hidden while there are none; a site keeps the rows that
// reached it, and a site the settings drop stops filtering.
TEST_F(SortFilterWindowTest, TheBarKeepsTheRowsThatReachedTheChosenSite)
{
    auto *site = bar()->findChild<QComboBox *>(u"filterTarget"_s);
    ASSERT_NE(site, nullptr);
    EXPECT_TRUE(site->isHidden());
    writeTargets(m_settings->settings(),
        { parseTargetLine(u"blog=http://blog.example/"_s).target.value(),
            parseTargetLine(u"shop=http://shop.example/"_s).target.value() });
    bar()->refreshTargets();
    EXPECT_FALSE(site->isHidden());
    QStringList names;
    for (int i = 0; i < site->count(); ++i)
        names << site->itemText(i);
    EXPECT_EQ(names, (QStringList { u"任意"_s, u"blog"_s, u"shop"_s }));

    std::vector<RowResult> results;
    for (const TargetVerdict verdict :
        { TargetVerdict::Reached, TargetVerdict::Blocked, TargetVerdict::Reached }) {
        CheckResult works;
        works.status = CheckStatus::Works;
        works.delayMs = 30;
        works.targets = { { u"shop"_s, verdict, TargetReason::None, 200, 4, 9 } };
        results.push_back(
            { table().rowId(table().appendProxy(u"10.0.2.%1"_s.arg(results.size()), u"80"_s)),
                works });
    }
    table().setResults(results);
    site->setCurrentIndex(site->findText(u"shop"_s));
    EXPECT_EQ(addressesOf(view()->visibleRowIds()), (QSet { u"10.0.2.0"_s, u"10.0.2.2"_s }));
    site->setCurrentIndex(site->findText(u"blog"_s));
    EXPECT_EQ(view()->rowCount(), 0);

    writeTargets(
        m_settings->settings(), { parseTargetLine(u"shop=http://shop.example/"_s).target.value() });
    bar()->refreshTargets();
    EXPECT_EQ(site->currentText(), u"任意"_s);
    EXPECT_EQ(view()->rowCount(), 3);
}

} // namespace
} // namespace korvel::test

#include "table/proxy_filter.h"
#include "table/proxy_sort_model.h"
#include "table/proxy_table.h"

#include <QAbstractItemModelTester>
#include <QPersistentModelIndex>

#include <gtest/gtest.h>

#include <random>

using namespace korvel;
using namespace Qt::StringLiterals;

namespace {

CheckResult result(CheckStatus status, std::optional<int> delay, const QString &country = {},
    ProtocolSet protocols = {}, Anonymity anonymity = Anonymity::Unknown)
{
    CheckResult r;
    r.status = status;
    r.delayMs = delay;
    r.location.country = country;
    // The city is the country with a character in front, which gives the text filter something to
    // find that is in no other cell: "城美" occurs in "城美国" but not in the country "美国".
    r.location.city = u"城"_s + country;
    r.protocols = protocols;
    r.anonymity = anonymity;
    return r;
}

// A filter with the criteria the function sets, every other left open.
ProxyFilter by(void (*set)(ProxyFilter &))
{
    // The parameter is a plain function pointer, so only a lambda without captures fits; values
    // such as a delay limit are written inside it.
    ProxyFilter filter;
    set(filter);
    return filter;
}

QStringList addressesOf(const ProxySortModel &model)
{
    QStringList addresses;
    for (int row = 0; row < model.rowCount(); ++row)
        addresses << model.index(row, ColAddress).data().toString();
    return addresses;
}

// The view rows of a model that was kept up to date must be those of one built afresh.
std::vector<RowId> freshOrder(ProxyTable &table, const ProxySortModel &model)
{
    // Takes filter, column and order from the model under test, so both sort the same way, and a
    // column of -1 is passed on as well. The new model has seen none of the earlier changes, so a
    // difference means that an update in place went wrong.
    ProxySortModel fresh(table);
    fresh.setFilter(model.filter());
    fresh.sort(model.sortColumn(), model.sortOrder());
    return fresh.visibleRowIds();
}

TEST(ProxySortModel, SortsAddressesByValueNumbersByNumberAndTextsByCollation)
{
    ProxyTable table;
    const QString addresses[] = { u"10.0.0.2"_s, u"proxy.example"_s, u"9.0.0.1"_s, u"2001:db8::1"_s,
        u"010.000.000.001"_s, u"::1"_s, u"alpha.example"_s };
    for (const QString &address : addresses)
        table.appendProxy(address, u"80"_s);
    ProxySortModel model(table);
    // The tester listens to the model for the rest of the test and aborts at the first signal or
    // index that breaks the rules of item models.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);

    model.sort(ColAddress, Qt::AscendingOrder);
    EXPECT_EQ(addressesOf(model),
        QStringList({ u"9.0.0.1"_s, u"010.000.000.001"_s, u"10.0.0.2"_s, u"::1"_s, u"2001:db8::1"_s,
            u"alpha.example"_s, u"proxy.example"_s }));
    // Descending turns the groups round too, so names come first and the lowest IPv4 address last.
    model.sort(ColAddress, Qt::DescendingOrder);
    EXPECT_EQ(addressesOf(model).first(), u"proxy.example"_s);
    EXPECT_EQ(addressesOf(model).last(), u"9.0.0.1"_s);

    // The location texts in the locale's order; equal texts keep the list order.
    const QString countries[] = { u"b"_s, u"A"_s, u"c"_s, u"a"_s, u"B"_s, u"A"_s, u""_s };
    std::vector<RowResult> results;
    for (int row = 0; row < table.count(); ++row)
        results.push_back(
            { table.rowId(row), result(CheckStatus::Works, 100 - row, countries[row]) });
    table.setResults(results);
    model.sort(ColCountry, Qt::AscendingOrder);
    QStringList shown;
    for (int row = 0; row < model.rowCount(); ++row)
        shown << model.index(row, ColCountry).data().toString();
    // The order depends on the locale, so it is not written out; each text is only compared with
    // the one before it. Equal neighbours are fine, since "A" occurs twice.
    QCollator collator;
    for (int row = 1; row < shown.size(); ++row)
        EXPECT_LE(collator.compare(shown[row - 1], shown[row]), 0)
            << shown.join(u',').toStdString();
    EXPECT_EQ(model.visibleRowIds(), freshOrder(table, model));

    // The delays are 100 minus the row number, so alpha.example in row 6 has the smallest, 94.
    model.sort(ColDelay, Qt::AscendingOrder);
    EXPECT_EQ(addressesOf(model).first(), u"alpha.example"_s);
    // Column -1 stands for no sorting and brings back the list order, which starts with the first
    // address added.
    model.sort(-1);
    EXPECT_EQ(addressesOf(model).first(), u"10.0.0.2"_s);
}

TEST(ProxySortModel, EqualKeysKeepTheListOrderInEitherDirection)
{
    ProxyTable table;
    // Rows 0, 2 and 4 share the delay 5, rows 1 and 3 share 7. Descending must give 1 3 0 2 4;
    // simply reversing the ascending order would give 3 1 4 2 0 and turn equal rows round.
    const int delays[] = { 5, 7, 5, 7, 5 };
    std::vector<RowResult> results;
    for (int i = 0; i < 5; ++i) {
        const int row = table.appendProxy(u"10.0.0.%1"_s.arg(i), u"80"_s);
        results.push_back({ table.rowId(row), result(CheckStatus::Works, delays[i], u"中国"_s) });
    }
    table.setResults(results);
    ProxySortModel model(table);
    const struct {
        int column;
        Qt::SortOrder order;
        QString expected;
    } cases[] = {
        { ColDelay, Qt::AscendingOrder, u"0 2 4 1 3"_s },
        { ColDelay, Qt::DescendingOrder, u"1 3 0 2 4"_s },
        { ColCountry, Qt::AscendingOrder, u"0 1 2 3 4"_s },
        { ColCountry, Qt::DescendingOrder, u"0 1 2 3 4"_s },
    };
    for (const auto &c : cases) {
        model.sort(c.column, c.order);
        QStringList shown;
        for (const QString &address : addressesOf(model))
            shown << address.section(u'.', 3);
        EXPECT_EQ(shown.join(u' '), c.expected) << c.column << ' ' << int(c.order);
    }
}

// Ticks, inserts and removals under every combination of sort and filter: the view always
// equals a fresh one, and persistent indexes (the selection) stay on their rows.
TEST(ProxySortModel, TicksInsertsAndRemovalsKeepTheOrderAndThePersistentIndexes)
{
    // The cases differ in whether a new result can move a row, hide it, or both. With no sort and
    // no filter it does neither; sorted by delay with a delay limit it may do both. Under the
    // NotChecked filter a result takes the row out of the view, and only inserted rows join it.
    const struct {
        int column;
        Qt::SortOrder order;
        ProxyFilter filter;
    } cases[] = {
        { -1, Qt::AscendingOrder, {} },
        { ColDelay, Qt::AscendingOrder, {} },
        { ColDelay, Qt::DescendingOrder,
            by([](ProxyFilter &f) { f.status = ProxyFilter::Status::Works; }) },
        { -1, Qt::AscendingOrder, by([](ProxyFilter &f) { f.maxDelayMs = 50; }) },
        { ColCountry, Qt::AscendingOrder, by([](ProxyFilter &f) { f.text = u"城"_s; }) },
        { ColAddress, Qt::DescendingOrder,
            by([](ProxyFilter &f) { f.status = ProxyFilter::Status::NotChecked; }) },
        { ColCountry, Qt::DescendingOrder, by([](ProxyFilter &f) { f.maxDelayMs = 60; }) },
        { ColDelay, Qt::AscendingOrder, by([](ProxyFilter &f) { f.maxDelayMs = 50; }) },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.column);
        ProxyTable table;
        for (int i = 0; i < 300; ++i)
            table.appendProxy(u"10.0.%1.%2"_s.arg(i % 7).arg(i), QString::number(i));
        ProxySortModel model(table);
        QAbstractItemModelTester tester(
            &model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        model.setFilter(c.filter);
        model.sort(c.column, c.order);
        std::mt19937 random(3);
        const QString countries[] = { u"中国"_s, u"美国"_s, u"德国"_s };
        for (int tick = 0; tick < 20; ++tick) {
            // Every 17th visible row is held as a persistent index together with its id, taken at
            // the same moment and paired by position in the two vectors.
            std::vector<QPersistentModelIndex> held;
            std::vector<RowId> heldIds;
            for (int row = 0; row < model.rowCount(); row += 17) {
                held.emplace_back(model.index(row, ColPort));
                heldIds.push_back(model.visibleRowIds()[size_t(row)]);
            }
            std::vector<RowResult> results;
            for (int i = 0; i < 40; ++i) {
                // Rows are drawn with repetition, so one batch can name a row twice. About two in
                // three work, with delays from 0 to 99, which puts some on either side of the
                // limits of 50 and 60.
                const int row = int(random() % unsigned(table.count()));
                const bool works = random() % 3 != 0;
                results.push_back({ table.rowId(row),
                    result(works ? CheckStatus::Works : CheckStatus::Timeout,
                        works ? std::optional<int>(int(random() % 100)) : std::nullopt,
                        countries[random() % 3]) });
            }
            table.setResults(results);
            ASSERT_EQ(model.visibleRowIds(), freshOrder(table, model)) << tick;
            for (size_t i = 0; i < held.size(); ++i) {
                // An index turns invalid when its row leaves the view, which the filter may
                // rightly cause. One that is still valid must lead to the same id as before.
                if (!held[i].isValid())
                    continue;
                EXPECT_EQ(held[i].column(), ColPort);
                EXPECT_EQ(model.rowIds({ held[i] }), std::vector<RowId> { heldIds[i] });
            }
            if (tick % 3 == 0) {
                // One row goes and one comes, so the count returns to 300 and the remainder is
                // never taken by zero. The new row has no result, so it can enter a view that
                // shows unchecked rows.
                table.deleteRow(int(random() % unsigned(table.count())));
                table.insertProxy(int(random() % unsigned(table.count())), u"10.9.9.9"_s, u"1"_s);
                ASSERT_EQ(model.visibleRowIds(), freshOrder(table, model)) << tick;
            }
        }
        // Takes out many scattered rows in one call, unlike the single removals above.
        table.clearTimeouts();
        EXPECT_EQ(model.visibleRowIds(), freshOrder(table, model));
    }
}

TEST(ProxyFilter, EachCriterionHidesTheRowsItShould)
{
    ProxyRecord works(u"1.2.3.4"_s, u"8080"_s);
    CheckResult worked = result(
        CheckStatus::Works, 120, u"中国"_s, { Protocol::Http, Protocol::Socks5 }, Anonymity::Elite);
    worked.targets = { { u"blog"_s, TargetVerdict::Blocked, TargetReason::Status, 403, 5, 6 },
        { u"shop"_s, TargetVerdict::Reached, TargetReason::None, 200, 7, 9 } };
    works.setResult(worked);
    ProxyRecord failed(u"proxy.example"_s, u"3128"_s);
    failed.setResult(result(CheckStatus::Timeout, std::nullopt, u"美国"_s));
    const ProxyRecord unchecked(u"5.6.7.8"_s, u"1080"_s);
    const struct {
        ProxyFilter filter;
        bool works, failed, unchecked;
    } cases[] = {
        { {}, true, true, true },
        { by([](ProxyFilter &f) { f.text = u"8080"_s; }), true, false, false },
        { by([](ProxyFilter &f) { f.text = u"EXAMPLE"_s; }), false, true, false },
        { by([](ProxyFilter &f) { f.text = u"城美"_s; }), false, true, false },
        { by([](ProxyFilter &f) { f.status = ProxyFilter::Status::Works; }), true, false, false },
        { by([](ProxyFilter &f) { f.status = ProxyFilter::Status::Failed; }), false, true, false },
        { by([](ProxyFilter &f) { f.status = ProxyFilter::Status::NotChecked; }), false, false,
            true },
        { by([](ProxyFilter &f) { f.protocol = Protocol::Socks5; }), true, false, false },
        { by([](ProxyFilter &f) { f.protocol = Protocol::Https; }), false, false, false },
        { by([](ProxyFilter &f) { f.anonymity = Anonymity::Elite; }), true, false, false },
        { by([](ProxyFilter &f) { f.country = u"美国"_s; }), false, true, false },
        { by([](ProxyFilter &f) { f.country = u"美"_s; }), false, false, false },
        { by([](ProxyFilter &f) { f.maxDelayMs = 120; }), true, false, false },
        { by([](ProxyFilter &f) { f.maxDelayMs = 119; }), false, false, false },
        { by([](ProxyFilter &f) { f.target = u"shop"_s; }), true, false, false },
        // Blocked is not reached, and a site the row was not asked for is not either.
        { by([](ProxyFilter &f) { f.target = u"blog"_s; }), false, false, false },
        { by([](ProxyFilter &f) { f.target = u"news"_s; }), false, false, false },
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cases[i].filter.matches(works), cases[i].works) << i;
        EXPECT_EQ(cases[i].filter.matches(failed), cases[i].failed) << i;
        EXPECT_EQ(cases[i].filter.matches(unchecked), cases[i].unchecked) << i;
    }
}

TEST(ProxyFilter, CountriesAreCountedMostFirst)
{
    ProxyTable table;
    const QString countries[] = { u"美国"_s, u"中国"_s, u""_s, u"中国"_s, u"德国"_s, u"中国"_s };
    std::vector<RowResult> results;
    for (const QString &country : countries) {
        // All six rows have the same address, so it is rows that are counted and not distinct
        // addresses.
        const int row = table.appendProxy(u"1.1.1.1"_s);
        results.push_back({ table.rowId(row), result(CheckStatus::Works, 5, country) });
    }
    table.setResults(results);
    // The row without a country is not counted. "德国" and "美国" tie at 1, and their order is not
    // that of the list, where "美国" comes first.
    const std::vector<std::pair<QString, int>> expected { { u"中国"_s, 3 }, { u"德国"_s, 1 },
        { u"美国"_s, 1 } };
    EXPECT_EQ(countryCounts(table), expected);
}

} // namespace

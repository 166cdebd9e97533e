// The statistics panel on a million rows: the recount of the rows the view shows, with and
// without a filter, and the panel shown with its charts drawn in an offscreen window. Each figure
// carries its target in the label.
#include "table/proxy_filter.h"
#include "table/proxy_sort_model.h"
#include "table/proxy_table.h"
#include "ui/file_dialogs.h"
#include "ui/message_boxes.h"
#include "ui/statistics_panel.h"

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <random>
#include <vector>

using namespace Qt::StringLiterals;
using korvel::Anonymity;
using korvel::CheckResult;
using korvel::CheckStatus;
using korvel::ProxyRecord;
using korvel::ProxySortModel;
using korvel::ProxyTable;

namespace {

constexpr int kRows = 1'000'000;
constexpr int kCountries = 60;
// A longer recount is not a fault but spaces the panel's next one out (four times as long).
constexpr const char *kTarget = "target well under 100 ms; a tick is 1 s";

// A run's mix: a third of the rows work, the rest failed in every way or wait for their check;
// the working ones spread over sixty countries, every delay bucket, protocol and anonymity.
ProxyRecord checkedRow(int i, std::mt19937 &random)
{
    static const std::array kFailures { CheckStatus::Refused, CheckStatus::Timeout,
        CheckStatus::Timeout, CheckStatus::BadGateway, CheckStatus::HttpError,
        CheckStatus::NotProxy, CheckStatus::AuthRequired, CheckStatus::NotChecked };
    ProxyRecord record;
    record.address = u"10.%1.%2.%3"_s.arg((i >> 16) & 0xFF).arg((i >> 8) & 0xFF).arg(i & 0xFF);
    record.port = QString::number(1024 + i % 60000);
    CheckResult result;
    if (random() % 3 == 0) {
        result.status = random() % 10 ? CheckStatus::Works : CheckStatus::Answered;
        result.delayMs = int(std::exponential_distribution<>(1.0 / 400)(random));
        result.protocols = korvel::ProtocolSet::fromBits(quint8(1 + random() % 15));
        result.anonymity = Anonymity(random() % korvel::kAnonymityCount);
    } else {
        result.status = kFailures[random() % kFailures.size()];
    }
    // A text of its own per row, as each lookup gives it.
    const QString country = u"国家%1"_s.arg(random() % kCountries);
    result.location.country = QString(country.constData(), country.size());
    record.setResult(std::move(result));
    return record;
}

ProxyTable &checkedTable()
{
    static ProxyTable table;
    if (table.count() == 0) {
        std::mt19937 random(7);
        std::vector<ProxyRecord> rows;
        rows.reserve(kRows);
        for (int i = 0; i < kRows; ++i)
            rows.push_back(checkedRow(i, random));
        table.appendRecords(std::move(rows));
    }
    return table;
}

void label(benchmark::State &state, const char *target)
{
    state.SetLabel(target);
    state.counters["rows"] = kRows;
}

void BM_RecountWholeTable(benchmark::State &state)
{
    ProxySortModel view(checkedTable());
    for (auto _ : state)
        benchmark::DoNotOptimize(korvel::chartValues(korvel::shownStatistics(view)));
    label(state, kTarget);
}

// Through the view's mapping: the working rows, sorted by delay.
void BM_RecountFilteredSorted(benchmark::State &state)
{
    ProxySortModel view(checkedTable());
    korvel::ProxyFilter filter;
    filter.status = korvel::ProxyFilter::Status::Works;
    view.setFilter(filter);
    view.sort(korvel::ColDelay);
    for (auto _ : state)
        benchmark::DoNotOptimize(korvel::chartValues(korvel::shownStatistics(view)));
    state.counters["shown"] = view.rowCount();
    label(state, kTarget);
}

class NoDialogs : public korvel::FileDialogs {
public:
    QString openFileName(QWidget *, const QString &) override { return {}; }
    QString saveFileName(QWidget *, const QString &, QString *, const QString &) override
    {
        return {};
    }
    QString databaseFileName(QWidget *, const QString &) override { return {}; }
    QString imageFileName(QWidget *, const QString &, const QString &) override { return {}; }
};

class NoMessages : public korvel::MessageBoxes {
public:
    void warning(QWidget *, const QString &) override { }
    void information(QWidget *, const QString &) override { }
    bool question(QWidget *, const QString &) override { return false; }
    korvel::SaveAnswer askSave(QWidget *, const QString &) override
    {
        return korvel::SaveAnswer::Discard;
    }
};

// The panel's first showing over the table: the recount, the series filled and every chart
// drawn, more than a tick's update costs.
void BM_PanelShown(benchmark::State &state)
{
    ProxySortModel view(checkedTable());
    QTemporaryDir dir;
    QSettings settings(dir.filePath(u"korvel.ini"_s), QSettings::IniFormat);
    NoDialogs dialogs;
    NoMessages messages;
    for (auto _ : state) {
        state.PauseTiming();
        auto panel = std::make_unique<korvel::StatisticsPanel>(view, dialogs, messages, settings);
        panel->resize(400, 1400);
        state.ResumeTiming();
        panel->show();
        QApplication::processEvents();
        state.PauseTiming();
        panel.reset();
        state.ResumeTiming();
    }
    label(state, kTarget);
}

} // namespace

BENCHMARK(BM_RecountWholeTable)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_RecountFilteredSorted)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_PanelShown)->Unit(benchmark::kMillisecond)->Iterations(10);

int main(int argc, char **argv)
{
    // The panel is drawn without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

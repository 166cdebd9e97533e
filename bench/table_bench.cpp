// The proxy table on a million rows: list files, the clear-timeouts filter, a tick's results and
// the model as a scrolling view reads it. Each figure carries its target in the label.
#include "lists/list_file.h"
#include "lists/row_problem.h"
#include "lists/text_list.h"
#include "table/proxy_filter.h"
#include "table/proxy_sort_model.h"
#include "table/proxy_table.h"

#include <QBuffer>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <memory>
#include <random>
#include <vector>

using namespace Qt::StringLiterals;
using korvel::CheckResult;
using korvel::CheckStatus;
using korvel::ListFormat;
using korvel::ProxyRecord;
using korvel::ProxyTable;
using korvel::RowResult;

namespace {

constexpr int kRows = 1'000'000;
// A tick is a tenth of the table. BM_ApplyResultsAfterRemoval takes every seventh row, so a value
// above 142,857 would make it ask for rows past the millionth.
constexpr int kResultsPerTick = 100'000;

QString address(int i)
{
    return u"%1.%2.%3.%4"_s.arg(10 + i % 200)
        .arg((i >> 16) & 0xFF)
        .arg((i >> 8) & 0xFF)
        .arg(i & 0xFF);
}

// A tested row as a run leaves it; every second row timed out.
ProxyRecord testedRow(int i)
{
    // Made once for the process; copies of a QString share its characters, so a million rows need
    // not duplicate the four names while they are filled.
    static const korvel::Location location { u"中国"_s, u"广东省"_s, u"深圳市"_s, u"电信"_s };
    ProxyRecord record;
    record.address = address(i);
    // Stays within 1024 to 61,023, a valid port for each row number from 0 up.
    record.port = QString::number(1024 + i % 60000);
    CheckResult result;
    result.location = location;
    if (i % 2) {
        result.status = CheckStatus::Timeout;
    } else {
        // i is even here, so delays run from 20 to 918 ms in steps of two. Row 902 gets 20 + 2 =
        // 22 ms and a response time of 45 ms.
        const int delay = 20 + i % 900;
        result.status = CheckStatus::Answered;
        result.delayMs = delay;
        result.responseMs = 2 * delay + 1;
    }
    record.setResult(std::move(result));
    return record;
}

// Builds the rows apart and hands them over in one batch, so the table takes one append instead of
// a million.
void fillTested(ProxyTable &table, int rows)
{
    std::vector<ProxyRecord> all;
    all.reserve(size_t(rows));
    for (int i = 0; i < rows; ++i)
        all.push_back(testedRow(i));
    table.appendRecords(std::move(all));
}

// The second and third names differ from testedRow's location, so applying this to such a row
// changes its location as well as its figures. hangzhou(5) has a delay of 5 ms and a response time
// of 11 ms.
CheckResult hangzhou(int delay)
{
    CheckResult result;
    result.status = CheckStatus::Answered;
    result.delayMs = delay;
    result.responseMs = 2 * delay + 1;
    result.location = { u"中国"_s, u"浙江省"_s, u"杭州市"_s, u"电信"_s };
    return result;
}

// Files written once per process and read by the benchmarks that load them.
struct Files {
    // Declared first because the two paths below are initialised from it. The folder and what it
    // holds are removed when the object is destroyed.
    QTemporaryDir dir;
    QString text = dir.filePath(u"list.txt"_s);
    QString archive = dir.filePath(u"list.kv"_s);

    // Both files are written from one table, which is gone when the constructor returns, so the
    // text and the archive benchmarks load the same rows.
    Files()
    {
        ProxyTable table;
        fillTested(table, kRows);
        korvel::saveListFile(text, ListFormat::Text, table);
        korvel::saveListFile(archive, ListFormat::Archive, table);
    }
};

// Writes the files at the first call. The benchmarks call it before their timing loop, so the
// writing stays out of their figures, and a run that selects none of them writes nothing.
Files &files()
{
    static Files instance;
    return instance;
}

// One table shared by the benchmarks that need no fresh one, filled at the first call. Changes
// stay: results written or rows deleted by one benchmark are what the next one finds, so a row
// bound is better taken from table.count() than from kRows.
ProxyTable &testedTable()
{
    static ProxyTable table;
    if (table.count() == 0)
        fillTested(table, kRows);
    return table;
}

// Adds the bytes malloc has handed out from its arenas to those it mapped separately. Very large
// arrays usually get a mapping of their own, so the first number alone would miss them.
size_t heapInUse()
{
    malloc_trim(0);
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// For benchmarks on kRows rows. BM_BlankLinesImport has another row count and sets the counter
// itself.
void label(benchmark::State &state, const char *target)
{
    state.SetLabel(target);
    state.counters["rows"] = kRows;
}

void BM_TextImport(benchmark::State &state)
{
    const QString path = files().text;
    for (auto _ : state) {
        state.PauseTiming();
        ProxyTable table;
        // Taken once the empty table exists, so the difference after the load is what the rows
        // added. The counter is overwritten in each iteration, and the last value is the one
        // reported.
        const size_t before = heapInUse();
        state.ResumeTiming();
        korvel::loadListFile(path, ListFormat::Text, table);
        state.PauseTiming();
        state.counters["bytes/row"] = double(heapInUse() - before) / table.count();
        state.ResumeTiming();
    }
    label(state, "target < 1 s");
}

// A hostile list: ten million blank lines are ten million rows, each an empty address and port.
void BM_BlankLinesImport(benchmark::State &state)
{
    constexpr int kBlank = 10'000'000;
    QByteArray bytes(kBlank, '\n');
    for (auto _ : state) {
        state.PauseTiming();
        // A new buffer in each iteration starts at the first byte. It reads the array in place,
        // and that array exists before the first measurement, so its ten megabytes are not counted
        // as the table's.
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        auto table = std::make_unique<ProxyTable>();
        const size_t before = heapInUse();
        state.ResumeTiming();
        korvel::TextList::importFrom(buffer, *table);
        state.PauseTiming();
        state.counters["bytes/row"] = double(heapInUse() - before) / table->count();
        // The table is held by pointer so that ten million rows can be freed here, with the clock
        // stopped.
        table.reset();
        state.ResumeTiming();
    }
    state.counters["rows"] = kBlank;
    state.SetLabel("reported; the whole table well under a gigabyte");
}

// A million lines as users keep them: a tenth repeats, a twentieth "address port", a fiftieth
// comments and blank lines.
std::vector<ProxyRecord> usersRows()
{
    std::vector<ProxyRecord> rows;
    rows.reserve(kRows);
    for (int i = 0; i < kRows; ++i) {
        // The tests overlap and the first that fits wins. Of each hundred rows, 0 is a comment, 50
        // is blank, 20, 40, 60 and 80 hold address and port in the second field, 10, 30, 70 and 90
        // take the address of the row before, and the other 90 are plain. Row 10 therefore gets
        // address(9).
        if (i % 50 == 0)
            rows.emplace_back(QString(), i % 100 == 0 ? u"# the next part"_s : QString());
        else if (i % 20 == 0)
            rows.emplace_back(QString(), address(i) + u" 8080"_s);
        else
            rows.emplace_back(address(i % 10 == 0 ? i - 1 : i), QString::number(1024 + i % 60000));
    }
    return rows;
}

// korvel-cli's reading of a list without --strict.
void BM_LenientReading(benchmark::State &state)
{
    std::vector<ProxyRecord> rows;
    for (auto _ : state) {
        state.PauseTiming();
        // Filled anew with the clock stopped, since the clear() below empties the vector; neither
        // step enters the time.
        rows = usersRows();
        state.ResumeTiming();
        const korvel::LenientReading reading = korvel::readLeniently(rows);
        benchmark::DoNotOptimize(reading.kept);
        state.PauseTiming();
        rows.clear();
        state.ResumeTiming();
    }
    label(state, "well under the list's reading (BM_TextImport)");
}

// The window's count of rows that name no proxy, and of repeats, after a list is opened.
void BM_CountRowProblems(benchmark::State &state)
{
    ProxyTable table;
    // Loaded once, outside the loop, so the figure covers the counting alone.
    table.appendRecords(usersRows());
    for (auto _ : state)
        benchmark::DoNotOptimize(korvel::countRowProblems(table).duplicates);
    label(state, "no target; once per opened list");
}

void BM_TextExport(benchmark::State &state)
{
    // Lies beside list.txt under another name, so the export leaves BM_TextImport's input as it
    // was.
    const QString path = QDir(files().dir.path()).filePath(u"out.txt"_s);
    const ProxyTable &table = testedTable();
    for (auto _ : state)
        korvel::saveListFile(path, ListFormat::Text, table);
    label(state, "no target");
}

void BM_ArchiveStore(benchmark::State &state)
{
    // Here too the name differs from the file that BM_ArchiveLoad reads.
    const QString path = QDir(files().dir.path()).filePath(u"out.kv"_s);
    const ProxyTable &table = testedTable();
    for (auto _ : state)
        korvel::saveListFile(path, ListFormat::Archive, table);
    label(state, "no target");
}

void BM_ArchiveLoad(benchmark::State &state)
{
    const QString path = files().archive;
    for (auto _ : state) {
        state.PauseTiming();
        ProxyTable table;
        const size_t before = heapInUse();
        state.ResumeTiming();
        korvel::loadListFile(path, ListFormat::Archive, table);
        state.PauseTiming();
        state.counters["bytes/row"] = double(heapInUse() - before) / table.count();
        state.ResumeTiming();
    }
    label(state, "target < 1 s");
}

void BM_ClearTimeouts(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto table = std::make_unique<ProxyTable>();
        // Refilled for each iteration: clearing removes the 500,000 timed-out rows, and a second
        // pass over the same table would find none.
        fillTested(*table, kRows);
        state.ResumeTiming();
        benchmark::DoNotOptimize(table->clearTimeouts());
        state.PauseTiming();
        table.reset();
        state.ResumeTiming();
    }
    label(state, "half timed out, target < 50 ms");
}

// The window's 清除超时 keeps what it removed for Ctrl+Z, and gives it back.
void BM_TakeAndRestoreTimeouts(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto table = std::make_unique<ProxyTable>();
        fillTested(*table, kRows);
        state.ResumeTiming();
        // The taken rows are moved into restoreRows, so the figure covers lifting 500,000 rows out
        // and putting them back, without a copy of the list in between.
        std::vector<korvel::TakenRow> taken = table->takeRowsWhere(
            [](const ProxyRecord &row) { return row.result().showsTimeout(); });
        table->restoreRows(std::move(taken));
        benchmark::DoNotOptimize(table->count());
        state.PauseTiming();
        table.reset();
        state.ResumeTiming();
    }
    label(state, "half timed out, taken and put back; reported");
}

// What the window's notice counts after a read: each row's problem, if any.
void BM_RowProblems(benchmark::State &state)
{
    const ProxyTable &table = testedTable();
    for (auto _ : state) {
        // The comparison below binds before +=, so each row adds 1 or 0. Handing the sum to
        // DoNotOptimize keeps the loop from being optimised away.
        int problems = 0;
        for (int row = 0; row < table.count(); ++row)
            problems += korvel::rowProblemOf(*table.record(row)) != korvel::RowProblem::None;
        benchmark::DoNotOptimize(problems);
    }
    label(state, "a million rows that name proxies; reported");
}

// One tick: 100 000 results by id, spread over the table, as workers finish them.
void BM_ApplyResults(benchmark::State &state)
{
    ProxyTable &table = testedTable();
    // A fixed seed draws the same rows in each run, so figures can be compared. A row may be drawn
    // twice, but its delay depends on the row number alone, so both results agree.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> anyRow(0, table.count() - 1);
    std::vector<RowResult> results;
    results.reserve(kResultsPerTick);
    for (int i = 0; i < kResultsPerTick; ++i) {
        const int row = anyRow(random);
        results.push_back({ table.rowId(row), hangzhou(row % 700) });
    }
    // A lookup whose answer is not used: it has the id index built before the clock starts.
    // BM_ApplyResultsAfterRemoval measures the case that includes the rebuild.
    table.indexOf(table.rowId(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(table.setResults(results));
    label(state, "100 000 results, target < 50 ms");
}

// The first tick after rows were removed (Clear timeouts during a run) also rebuilds the id
// index.
void BM_ApplyResultsAfterRemoval(benchmark::State &state)
{
    ProxyTable &table = testedTable();
    std::vector<RowResult> results;
    results.reserve(kResultsPerTick);
    // Rows 1, 8, 15 and so on up to 699,994. The loop deletes rows from the end, far beyond these,
    // so the ids collected here stay in the table.
    for (int i = 0; i < kResultsPerTick; ++i)
        results.push_back({ table.rowId(i * 7 + 1), hangzhou(5) });
    for (auto _ : state) {
        state.PauseTiming();
        // The removal outdates the id index, which setResults then has to rebuild. It happens with
        // the clock stopped, so the figure holds the rebuild and the writes but not the deletion.
        table.deleteRow(table.count() - 1);
        state.ResumeTiming();
        benchmark::DoNotOptimize(table.setResults(results));
    }
    label(state, "100 000 results and the index rebuilt, target < 50 ms");
}

// A header click on a million rows: the view's order by the column's key.
void BM_Sort(benchmark::State &state)
{
    ProxyTable &table = testedTable();
    korvel::ProxySortModel view(table);
    const int column = int(state.range(0));
    for (auto _ : state) {
        // Column -1 is Qt's request for the unsorted order. Without it the second iteration would
        // ask for an order the view already has.
        view.sort(-1);
        view.sort(column, Qt::AscendingOrder);
    }
    state.SetLabel(
        column == korvel::ColDelay ? "by delay, target < 1 s" : "by address, target < 1 s");
    state.counters["rows"] = kRows;
}

// A new filter on a million rows sorted by delay.
void BM_FilterChange(benchmark::State &state)
{
    ProxyTable &table = testedTable();
    korvel::ProxySortModel view(table);
    view.sort(korvel::ColDelay, Qt::AscendingOrder);
    korvel::ProxyFilter works;
    works.status = korvel::ProxyFilter::Status::Works;
    korvel::ProxyFilter fast;
    fast.maxDelayMs = 300;
    bool flip = false;
    for (auto _ : state) {
        // flip turns true first, so the filters alternate starting with works, and no iteration
        // sets the one already in place.
        view.setFilter((flip = !flip) ? works : fast);
    }
    label(state, "target < 300 ms");
}

// One tick of 100 000 results while the view is sorted by delay and filtered to a delay limit:
// the table's write and the view's re-placing of the rows that moved.
void BM_ApplyResultsSortedAndFiltered(benchmark::State &state)
{
    ProxyTable &table = testedTable();
    korvel::ProxySortModel view(table);
    korvel::ProxyFilter filter;
    filter.maxDelayMs = 500;
    view.setFilter(filter);
    view.sort(korvel::ColDelay, Qt::AscendingOrder);
    std::mt19937 random(5);
    std::uniform_int_distribution<int> anyRow(0, table.count() - 1);
    std::vector<RowResult> results[2];
    for (int i = 0; i < kResultsPerTick; ++i) {
        const int row = anyRow(random);
        // The two sets never give a row the same delay, because 699 is odd. Row 100 gets 100 ms
        // from the first and 599 ms from the second, so under the limit of 500 it enters and
        // leaves the view on alternate ticks.
        results[0].push_back({ table.rowId(row), hangzhou(row % 700) });
        results[1].push_back({ table.rowId(row), hangzhou(699 - row % 700) });
    }
    table.indexOf(table.rowId(0));
    int tick = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(table.setResults(results[tick++ % 2]));
    label(state, "100 000 results, sorted and filtered, target < 100 ms");
}

// The view's paint of one screen: 40 visible rows, every column, the roles a delegate asks for.
void BM_ModelDataScroll(benchmark::State &state)
{
    const ProxyTable &table = testedTable();
    constexpr int kVisible = 40;
    static constexpr int roles[] = { Qt::DisplayRole, Qt::DecorationRole, Qt::FontRole,
        Qt::TextAlignmentRole, Qt::ForegroundRole, Qt::BackgroundRole, Qt::CheckStateRole };
    std::mt19937 random(11);
    // The last possible start is count() - 40, so first + kVisible does not pass the end of the
    // table.
    std::uniform_int_distribution<int> top(0, table.count() - kVisible);
    for (auto _ : state) {
        const int first = top(random);
        for (int row = first; row < first + kVisible; ++row)
            for (int column = 0; column < korvel::ColumnCount; ++column)
                for (int role : roles)
                    benchmark::DoNotOptimize(table.data(table.index(row, column), role));
    }
    // An item is one cell, with its seven roles taken together.
    state.SetItemsProcessed(state.iterations() * kVisible * korvel::ColumnCount);
    state.SetLabel("per screen of 40 rows, no target (a frame is 16 ms)");
}

} // namespace

// The counts are fixed because the library otherwise repeats until the measured time is long
// enough, and paused set-up does not add to that time. A short benchmark that refills a million
// rows in each iteration would then run for very long.
BENCHMARK(BM_TextImport)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BlankLinesImport)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_LenientReading)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CountRowProblems)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TextExport)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ArchiveStore)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ArchiveLoad)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ClearTimeouts)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_TakeAndRestoreTimeouts)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RowProblems)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ApplyResults)->Unit(benchmark::kMillisecond)->Iterations(10);
// Its five iterations leave the shared table with 999,995 rows for the benchmarks that run after
// it.
BENCHMARK(BM_ApplyResultsAfterRemoval)->Unit(benchmark::kMillisecond)->Iterations(5);
// Runs once for each column; the value reaches BM_Sort as state.range(0).
BENCHMARK(BM_Sort)
    ->Arg(korvel::ColDelay)
    ->Arg(korvel::ColAddress)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_FilterChange)->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_ApplyResultsSortedAndFiltered)->Unit(benchmark::kMillisecond)->Iterations(10);
// No fixed count: a screen is quick and needs no set-up inside the loop, so the library chooses
// the number of iterations.
BENCHMARK(BM_ModelDataScroll)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();

// Lookups in the offline location database (the copy scripts/setup places): per second on one
// thread and on every core at once, from address text and from parsed addresses.
#include "location/location_database.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// The sample is far smaller than a long run needs, so the lookups wrap round it by the remainder
// of a running index.
constexpr int kAddresses = 1 << 16;

std::shared_ptr<const korvel::LocationDatabase> database()
{
    // The static is opened on the first call, and threads arriving meanwhile wait for it. A failed
    // open is kept as null too, so callers must test the result.
    static const auto opened
        = korvel::LocationDatabase::open(korvel::defaultDatabasePath(), nullptr);
    return opened;
}

// Random IPv4 addresses spread over the whole space, the same on every run.
const std::vector<quint32> &randomAddresses()
{
    static const std::vector<quint32> addresses = [] {
        // The seed is fixed and the standard defines this generator's output, so figures from two
        // runs rest on the same lookups.
        std::mt19937 random(6);
        std::vector<quint32> result(kAddresses);
        for (quint32 &address : result)
            address = random();
        return result;
    }();
    return addresses;
}

const std::vector<QString> &addressTexts()
{
    // Formatting happens once, on the first call and before a timed loop, so the text figure holds
    // parsing and lookup but not the making of strings.
    static const std::vector<QString> texts = [] {
        std::vector<QString> result;
        for (const quint32 address : randomAddresses()) {
            result.push_back(QStringLiteral("%1.%2.%3.%4")
                                 .arg(address >> 24)
                                 .arg((address >> 16) & 0xff)
                                 .arg((address >> 8) & 0xff)
                                 .arg(address & 0xff));
        }
        return result;
    }();
    return texts;
}

void lookupText(benchmark::State &state)
{
    const auto db = database();
    if (!db) {
        state.SkipWithError("no location database; run scripts/setup");
        return;
    }
    const std::vector<QString> &texts = addressTexts();
    // Threads start 7919 entries apart so that they don't walk the sample in step. Thread 9 starts
    // at 71271, which the remainder by 65536 turns into entry 5735.
    size_t i = size_t(state.thread_index()) * 7919;
    for (auto _ : state) {
        // Without DoNotOptimize the unused result would let the compiler drop work from the loop.
        benchmark::DoNotOptimize(db->lookup(texts[i++ % texts.size()]));
    }
    state.SetItemsProcessed(state.iterations());
}

void lookupAddress(benchmark::State &state)
{
    const auto db = database();
    if (!db) {
        state.SkipWithError("no location database; run scripts/setup");
        return;
    }
    // Converted ahead of the loop, which alone is timed; each thread has its own copy.
    std::vector<korvel::IpAddress> addresses;
    for (const quint32 address : randomAddresses())
        addresses.push_back(korvel::IpAddress::fromV4(address));
    size_t i = size_t(state.thread_index()) * 7919;
    for (auto _ : state) {
        benchmark::DoNotOptimize(db->lookup(addresses[i++ % addresses.size()]));
    }
    state.SetItemsProcessed(state.iterations());
}

void openDatabase(benchmark::State &state)
{
    const QString path = korvel::defaultDatabasePath();
    // The result is dropped at the end of the condition, so each pass calls open anew instead of
    // using the shared handle from database().
    for (auto _ : state) {
        if (!korvel::LocationDatabase::open(path, nullptr)) {
            state.SkipWithError("no location database; run scripts/setup");
            return;
        }
    }
}

// hardware_concurrency may return 0 when the count is unknown, hence the floor of 1. The
// registrations below read this value during static initialisation, so it must stay above them.
const int kCores = int(std::max(1u, std::thread::hardware_concurrency()));

} // namespace

// Rates are taken over wall time, so the figures for several threads show their joint throughput.
BENCHMARK(lookupText)->Name("location/lookup text (1 thread)")->Threads(1)->UseRealTime();
BENCHMARK(lookupText)->Name("location/lookup text (all cores)")->Threads(kCores)->UseRealTime();
BENCHMARK(lookupAddress)->Name("location/lookup address (1 thread)")->Threads(1)->UseRealTime();
BENCHMARK(lookupAddress)
    ->Name("location/lookup address (all cores)")
    ->Threads(kCores)
    ->UseRealTime();
BENCHMARK(openDatabase)->Name("location/open")->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();

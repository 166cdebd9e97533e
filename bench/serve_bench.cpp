// What the rotating proxy adds to a connection: one request on a new connection through serve
// and a tinyproxy upstream, against the same request straight through the upstream, all over
// loopback. Prints both medians and their difference.

#include "engine/curl_library.h"
#include "local_servers.h"
#include "pool/rotating_proxy.h"

#include <QString>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using namespace Qt::StringLiterals;
using Clock = std::chrono::steady_clock;

// Returning the whole byte count tells libcurl that the body was taken; a smaller count would fail
// the transfer. With no callback libcurl would write the page to stdout, among the results.
size_t discard(char *, size_t size, size_t count, void *)
{
    return size * count;
}

// Members are destroyed in reverse order, so serve goes before the upstream it forwards to. In
// samples, index 0 holds the times straight through the upstream and index 1 those through serve,
// in microseconds.
struct Setup {
    korvel::test::TestPageServer page;
    korvel::test::Tinyproxy upstream;
    std::unique_ptr<korvel::RotatingProxy> serve;
    std::vector<double> samples[2];
};

// Benchmark functions receive only their state, so main hands them its local Setup through this
// pointer, set before the benchmarks run.
Setup *g_setup = nullptr;

// One GET on a fresh connection through the proxy; its time in microseconds.
double timedRequest(const QByteArray &proxy, const QByteArray &url)
{
    CURL *easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url.constData());
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy.constData());
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
    // The figure is per connection, so libcurl may neither take a kept connection for this request
    // nor keep this one for later.
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    // The clock covers the transfer alone: creating the handle, setting its options and cleaning
    // it up stay outside.
    const Clock::time_point start = Clock::now();
    const CURLcode code = curl_easy_perform(easy);
    const double elapsed = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    curl_easy_cleanup(easy);
    return code == CURLE_OK ? elapsed : -1;
}

void request(benchmark::State &state, bool throughServe)
{
    const QByteArray url = "http://" + g_setup->page.hostPort().toLatin1() + "/Korvex.html";
    const QByteArray proxy = throughServe
        ? "http://127.0.0.1:" + QByteArray::number(g_setup->serve->port())
        : "http://127.0.0.1:" + QByteArray::number(g_setup->upstream.port());
    for (auto _ : state) {
        const double micros = timedRequest(proxy, url);
        if (micros < 0) {
            state.SkipWithError("the request failed");
            // SkipWithError does not leave the function, so the return is what keeps the -1 of a
            // failed request out of the samples.
            return;
        }
        g_setup->samples[throughServe ? 1 : 0].push_back(micros);
        // The library expects seconds: 850 microseconds are passed as 0.00085.
        state.SetIterationTime(micros / 1e6);
    }
}

void StraightThroughTheUpstream(benchmark::State &state)
{
    request(state, false);
}
void ThroughServeAndTheUpstream(benchmark::State &state)
{
    request(state, true);
}
// Manual time makes the library report what request() measured. The fixed count also avoids trial
// runs, which would add their own samples to the medians.
BENCHMARK(StraightThroughTheUpstream)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(400);
BENCHMARK(ThroughServeAndTheUpstream)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(400);

// Takes a copy because nth_element reorders it. An even count gives the upper middle value: of 400
// samples, index 200, the 201st smallest. No samples give 0.
double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    const korvel::CurlLibrary curl;
    Setup setup;
    if (!setup.upstream.available()) {
        std::fprintf(stderr, "serve_bench: tinyproxy is not available\n");
        return 1;
    }
    korvel::RotatingProxyOptions options;
    // Port 0 leaves the choice to the system; request() asks serve for the port it got.
    options.port = 0;
    options.allowPrivate = true; // the destination is on loopback
    korvel::Upstream upstream;
    upstream.id = 1;
    upstream.address = u"127.0.0.1"_s;
    upstream.port = setup.upstream.portText();
    upstream.protocols = { korvel::Protocol::Http };
    setup.serve = std::make_unique<korvel::RotatingProxy>(
        options, [upstream] { return std::vector<korvel::Upstream> { upstream }; },
        korvel::RotatingProxy::FailureSink {}, korvel::RotatingProxy::LogSink {});
    QString error;
    if (!setup.serve->start(&error)) {
        std::fprintf(stderr, "serve_bench: %s\n", qPrintable(error));
        return 1;
    }
    g_setup = &setup;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double straight = median(setup.samples[0]);
    const double served = median(setup.samples[1]);
    std::printf("serve: median per connection %.0f us straight through the upstream, %.0f us "
                "through serve; serve adds %.0f us (target: under 1000 us)\n",
        straight, served, served - straight);
    return 0;
}

// Parse throughput of tavik_url against libcurl's URL API on the same mix of
// addresses, in one run; prints the ratio of addresses per second.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <array>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>

#include "platform/url/url.h"

namespace {

// Panel pages, service endpoints, IDNA and IPv6 hosts, long queries.
std::array<std::string, 12> const addresses {
    "https://app.tavik.example/",
    "https://app.tavik.example/panel/home?tab=overview#recent",
    "https://play.tavik.example/battle/7f3a9c2e-1b44-4c1a-9a55-0d6f0c1e2b3a",
    "https://app.tavik.example:8443/api/v2/session/refresh",
    "https://api.tavik.example/v1/devices/register?platform=linux&arch=x86_64",
    "https://updates.tavik.example/stable/linux/x86_64/latest.json",
    "https://bücher.example/katalog/übersicht",
    "https://xn--nxasmq6b.example/path/to/page",
    "http://[2001:db8::1]:8080/status",
    "http://127.0.0.1:43121/callback?code=4/0AX4XfWh-abcdefghijklmnop&state=xyz",
    "https://app.tavik.example/search?q=long+query+with+many+words&filter=a,b,c,d,e,f&sort=desc&page=12&size=50"
    "&session=0123456789abcdef0123456789abcdef&utm_source=desktop&utm_medium=shell&utm_campaign=launch",
    "https://user:secret@app.tavik.example/account/settings/privacy?section=data-export#download",
};

void tavik_url_parse(benchmark::State& state)
{
    for (auto _ : state) {
        for (auto const& address : addresses) {
            auto url = tavik::url::parse(address);
            benchmark::DoNotOptimize(url);
            if (url)
                benchmark::DoNotOptimize(url->href());
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * addresses.size()));
}

void libcurl_url_parse(benchmark::State& state)
{
    CURLU* handle = curl_url();
    for (auto _ : state) {
        for (auto const& address : addresses) {
            auto rc = curl_url_set(handle, CURLUPART_URL, address.c_str(), CURLU_NON_SUPPORT_SCHEME);
            benchmark::DoNotOptimize(rc);
            char* href = nullptr;
            if (rc == CURLUE_OK && curl_url_get(handle, CURLUPART_URL, &href, 0) == CURLUE_OK)
                curl_free(href);
        }
    }
    curl_url_cleanup(handle);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * addresses.size()));
}

BENCHMARK(tavik_url_parse);
BENCHMARK(libcurl_url_parse);

// Keeps each run's rate so main can print the ratio after the usual table.
class RateReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(std::vector<Run> const& runs) override
    {
        for (auto const& run : runs) {
            auto const rate = run.counters.find("items_per_second");
            if (rate != run.counters.end())
                m_rates[run.benchmark_name()] = rate->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    std::map<std::string, double> const& rates() const { return m_rates; }

private:
    std::map<std::string, double> m_rates;
};

} // namespace

int main(int argc, char** argv)
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    curl_global_cleanup();

    auto const& rates = reporter.rates();
    auto const ours = rates.find("tavik_url_parse");
    auto const peer = rates.find("libcurl_url_parse");
    if (ours != rates.end() && peer != rates.end() && peer->second > 0)
        std::printf("tavik_url / libcurl addresses per second: %.2f (%.0f vs %.0f)\n", ours->second / peer->second,
            ours->second, peer->second);
    return 0;
}

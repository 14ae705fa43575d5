// Parse-and-serialize throughput of tavik_url against libcurl's URL API in one
// run: a mix of real addresses, and addresses of one shape each (long path,
// dot segments, long query, long fragment, a path that needs percent-encoding)
// from 64 B to 256 KiB. The peers run side by side in rounds whose order
// reverses every other round; every figure is the median over the rounds.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bench/support/rounds.h"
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

struct Shape {
    char const* name;
    char const* head; // after the origin
    char const* unit; // repeated up to the length
    unsigned curl_flags;
};

// libcurl takes spaces and encodes them and non-ASCII bytes only when asked.
constexpr unsigned curl_encode = CURLU_ALLOW_SPACE | CURLU_URLENCODE;

constexpr std::array<Shape, 5> shapes { {
    { "path", "/", "docs/v2/section/", 0 },
    { "dot_segments", "/", "a/b/../c/./d/../", 0 },
    { "query", "/search?", "key7=value7&", 0 },
    { "fragment", "/page#", "heading-7/", 0 },
    { "encoded_path", "/", "\xC3\xA9t\xC3\xA9 p\xC3\xA2te/", curl_encode },
} };

constexpr std::array<std::size_t, 7> lengths { 64, 256, 1024, 4096, 16384, 65536, 262144 };

std::string make_address(Shape const& shape, std::size_t length)
{
    std::string address = "https://app.tavik.example";
    address += shape.head;
    while (address.size() < length)
        address += shape.unit;
    address.resize(length);
    // Never end inside a UTF-8 sequence or on a space, which the parser trims.
    while ((static_cast<unsigned char>(address.back()) & 0xC0) == 0xC0 || address.back() == ' ')
        address.back() = 'x';
    return address;
}

void tavik_once(std::string const& address)
{
    auto url = tavik::url::parse(address);
    benchmark::DoNotOptimize(url);
    if (url)
        benchmark::DoNotOptimize(url->href().data());
}

void curl_once(CURLU* handle, std::string const& address, unsigned flags = 0)
{
    auto rc = curl_url_set(handle, CURLUPART_URL, address.c_str(), CURLU_NON_SUPPORT_SCHEME | flags);
    benchmark::DoNotOptimize(rc);
    char* href = nullptr;
    if (rc == CURLUE_OK && curl_url_get(handle, CURLUPART_URL, &href, 0) == CURLUE_OK)
        curl_free(href);
}

void tavik_mixed(benchmark::State& state)
{
    for (auto _ : state)
        for (auto const& address : addresses)
            tavik_once(address);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * addresses.size()));
}

void libcurl_mixed(benchmark::State& state)
{
    CURLU* handle = curl_url();
    for (auto _ : state)
        for (auto const& address : addresses)
            curl_once(handle, address);
    curl_url_cleanup(handle);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * addresses.size()));
}

void tavik_shaped(benchmark::State& state, std::string const& address)
{
    for (auto _ : state)
        tavik_once(address);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * address.size()));
}

void libcurl_shaped(benchmark::State& state, std::string const& address, unsigned flags)
{
    CURLU* handle = curl_url();
    for (auto _ : state)
        curl_once(handle, address, flags);
    curl_url_cleanup(handle);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * address.size()));
}

bool equal_ignoring_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Both must accept every input and agree on what it means, or the race is
// unfair. libcurl writes lower-case hex digits.
bool check_agreement(std::string const& address, unsigned flags)
{
    auto ours = tavik::url::parse(address);
    CURLU* handle = curl_url();
    char* href = nullptr;
    bool agree = false;
    if (curl_url_set(handle, CURLUPART_URL, address.c_str(), CURLU_NON_SUPPORT_SCHEME | flags) == CURLUE_OK
        && curl_url_get(handle, CURLUPART_URL, &href, 0) == CURLUE_OK) {
        agree = ours && equal_ignoring_case(ours->href(), href);
        curl_free(href);
    }
    curl_url_cleanup(handle);
    return agree;
}

bool has_option(int argc, char** argv, std::string_view name)
{
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]).starts_with(name))
            return true;
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    curl_global_init(CURL_GLOBAL_DEFAULT);

    // 72 benchmarks a round: short runs unless the command line says otherwise.
    std::vector<char*> args(argv, argv + argc);
    std::string min_time = "--benchmark_min_time=0.05";
    if (!has_option(argc, argv, "--benchmark_min_time"))
        args.push_back(min_time.data());

    tavik::bench::Rounds rounds;
    auto add = [&rounds](std::string const& input) {
        rounds.names.push_back("tavik/" + input);
        rounds.names.push_back("libcurl/" + input);
        rounds.ratios.push_back({ "tavik/" + input, "libcurl/" + input });
    };
    benchmark::RegisterBenchmark("tavik/mixed", tavik_mixed);
    benchmark::RegisterBenchmark("libcurl/mixed", libcurl_mixed);
    add("mixed");
    bool all_agree = true;
    for (auto const& shape : shapes) {
        for (auto length : lengths) {
            auto const address = make_address(shape, length);
            if (!check_agreement(address, shape.curl_flags)) {
                std::fprintf(stderr, "url_bench: the peers disagree on %s/%zu\n", shape.name, length);
                all_agree = false;
            }
            auto const input = std::string(shape.name) + "/" + std::to_string(length);
            benchmark::RegisterBenchmark(("tavik/" + input).c_str(), tavik_shaped, address);
            benchmark::RegisterBenchmark(("libcurl/" + input).c_str(), libcurl_shaped, address, shape.curl_flags);
            add(input);
        }
    }

    int const status = tavik::bench::run_rounds(static_cast<int>(args.size()), args.data(), rounds);
    curl_global_cleanup();
    return status != 0 ? status : all_agree ? 0 : 1;
}

// The service client's transport on Linux: libcurl, driven through its multi interface so
// that the head and the body each get a deadline of their own.
#include "shared-signin/service_client.h"

#include "shared-signin/http_settings.h"
#include "shared-signin/log.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <array>
#include <cstdlib>
#include <mutex>
#include <string>

namespace tavik::signin {
namespace {

using Clock = std::chrono::steady_clock;

// libcurl, loaded when the first client is built rather than with the
// program: its many libraries would otherwise be loaded, and searched by
// every symbol lookup of the web engine, at every start, calls or not.
struct Curl {
    CURLcode (*global_init)(long);
    CURL* (*easy_init)();
    void (*easy_cleanup)(CURL*);
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
    CURL* (*easy_duphandle)(CURL*);
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
    CURLM* (*multi_init)();
    CURLMcode (*multi_cleanup)(CURLM*);
    CURLMcode (*multi_add_handle)(CURLM*, CURL*);
    CURLMcode (*multi_remove_handle)(CURLM*, CURL*);
    CURLMcode (*multi_perform)(CURLM*, int*);
    CURLMsg* (*multi_info_read)(CURLM*, int*);
    CURLMcode (*multi_poll)(CURLM*, curl_waitfd*, unsigned, int, int*);
    CURLSH* (*share_init)();
    CURLSHcode (*share_setopt)(CURLSH*, CURLSHoption, ...);
    CURLSHcode (*share_cleanup)(CURLSH*);
    curl_slist* (*slist_append)(curl_slist*, char const*);
    void (*slist_free_all)(curl_slist*);
};

template<typename F> bool bind(void* library, F& slot, char const* name)
{
    slot = reinterpret_cast<F>(::dlsym(library, name));
    return slot != nullptr;
}

// The library, once per process; null when it cannot be loaded, which is
// logged once. Every client then fails its calls as offline.
Curl const* curl_library()
{
    static Curl const* const api = []() -> Curl const* {
        static Curl c {};
        void* library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        bool ok = library && bind(library, c.global_init, "curl_global_init")
            && bind(library, c.easy_init, "curl_easy_init") && bind(library, c.easy_cleanup, "curl_easy_cleanup")
            && bind(library, c.easy_setopt, "curl_easy_setopt")
            && bind(library, c.easy_duphandle, "curl_easy_duphandle")
            && bind(library, c.easy_getinfo, "curl_easy_getinfo") && bind(library, c.multi_init, "curl_multi_init")
            && bind(library, c.multi_cleanup, "curl_multi_cleanup")
            && bind(library, c.multi_add_handle, "curl_multi_add_handle")
            && bind(library, c.multi_remove_handle, "curl_multi_remove_handle")
            && bind(library, c.multi_perform, "curl_multi_perform")
            && bind(library, c.multi_info_read, "curl_multi_info_read")
            && bind(library, c.multi_poll, "curl_multi_poll") && bind(library, c.share_init, "curl_share_init")
            && bind(library, c.share_setopt, "curl_share_setopt")
            && bind(library, c.share_cleanup, "curl_share_cleanup")
            && bind(library, c.slist_append, "curl_slist_append")
            && bind(library, c.slist_free_all, "curl_slist_free_all");
        if (!ok) {
            char const* why = ::dlerror();
            log_line(std::string("cannot load libcurl, no service calls: ") + (why ? why : "a function is missing"));
            return nullptr;
        }
        c.global_init(CURL_GLOBAL_DEFAULT);
        return &c;
    }();
    return api;
}

// Only where a handle shows that the library is there.
Curl const& curl() { return *curl_library(); }

struct EasyCleanup {
    void operator()(CURL* easy) const { curl().easy_cleanup(easy); }
};
using EasyPtr = std::unique_ptr<CURL, EasyCleanup>;

} // namespace

struct HttpClient::State {
    std::string origin;
    Limits limits;
    std::mutex mutex; // guards the template during duphandle
    EasyPtr template_handle;
    // Connections, TLS sessions and name lookups, shared by every request of
    // this client and its copies, so consecutive calls go over one connection.
    CURLSH* share { nullptr };
    std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;

    State() = default;
    State(State const&) = delete;
    State& operator=(State const&) = delete;
    ~State()
    {
        template_handle.reset();
        if (share)
            curl().share_cleanup(share);
    }

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self)
    {
        static_cast<State*>(self)->share_locks[static_cast<std::size_t>(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self)
    {
        static_cast<State*>(self)->share_locks[static_cast<std::size_t>(data)].unlock();
    }

    // A share of connections, sessions and lookups; null when libcurl has none.
    void make_share()
    {
        share = curl().share_init();
        if (!share)
            return;
        bool ok = curl().share_setopt(share, CURLSHOPT_LOCKFUNC, &State::lock) == CURLSHE_OK
            && curl().share_setopt(share, CURLSHOPT_UNLOCKFUNC, &State::unlock) == CURLSHE_OK
            && curl().share_setopt(share, CURLSHOPT_USERDATA, this) == CURLSHE_OK;
        for (auto data : { CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_DNS })
            ok = ok && curl().share_setopt(share, CURLSHOPT_SHARE, data) == CURLSHE_OK;
        if (!ok) {
            curl().share_cleanup(share);
            share = nullptr;
        }
    }
};

struct HttpReply::Transfer {
    // Keeps the shared connections alive as long as a transfer uses them.
    std::shared_ptr<HttpClient::State> client;
    CURLM* multi { nullptr };
    EasyPtr easy;
    curl_slist* headers { nullptr };
    std::string request_body;
    std::string body;
    std::chrono::milliseconds body_limit {};
    long status { 0 };
    bool head_done { false };
    bool finished { false };
    CURLcode result { CURLE_OK };

    ~Transfer()
    {
        if (multi && easy)
            curl().multi_remove_handle(multi, easy.get());
        easy.reset();
        if (multi)
            curl().multi_cleanup(multi);
        curl().slist_free_all(headers);
    }

    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self)
    {
        static_cast<Transfer*>(self)->body.append(data, size * count);
        return size * count;
    }

    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self)
    {
        auto* transfer = static_cast<Transfer*>(self);
        std::string_view line(data, size * count);
        if (line == "\r\n" || line == "\n") {
            long code = 0;
            curl().easy_getinfo(transfer->easy.get(), CURLINFO_RESPONSE_CODE, &code);
            // An interim 1xx head is followed by the real one.
            if (code >= 200) {
                transfer->status = code;
                transfer->head_done = true;
            }
        }
        return size * count;
    }

    // Runs the transfer until `done()` holds or `deadline` passes; false on the deadline.
    template<typename Done>
    bool drive(Clock::time_point deadline, Done done)
    {
        for (;;) {
            int running = 0;
            curl().multi_perform(multi, &running);
            int queued = 0;
            while (CURLMsg* message = curl().multi_info_read(multi, &queued)) {
                if (message->msg == CURLMSG_DONE) {
                    finished = true;
                    result = message->data.result;
                }
            }
            if (done() || finished)
                return true;
            auto now = Clock::now();
            if (now >= deadline)
                return false;
            auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
            wait = std::min(wait + std::chrono::milliseconds(1), std::chrono::milliseconds(100));
            curl().multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
        }
    }
};

HttpClient::HttpClient(std::shared_ptr<State> state)
    : m_state(std::move(state))
{
}

std::string const& HttpClient::origin() const { return m_state->origin; }

HttpClient::Limits const& HttpClient::limits() const { return m_state->limits; }

std::expected<HttpReply, NetError> HttpClient::post(std::string_view path, std::string body,
                                                    std::vector<std::string> const& extra_headers) const
{
    if (!m_state->template_handle)
        return std::unexpected(NetError::Offline); // no libcurl
    auto transfer = std::make_unique<HttpReply::Transfer>();
    transfer->client = m_state;
    {
        std::lock_guard lock(m_state->mutex);
        transfer->easy.reset(curl().easy_duphandle(m_state->template_handle.get()));
    }
    transfer->multi = curl().multi_init();
    if (!transfer->easy || !transfer->multi)
        return std::unexpected(NetError::Offline);
    // Without the share each request just opens its own connection.
    if (m_state->share)
        curl().easy_setopt(transfer->easy.get(), CURLOPT_SHARE, m_state->share);
    transfer->request_body = std::move(body);
    transfer->body_limit = m_state->limits.body;

    auto add_header = [&](std::string const& line) {
        curl_slist* next = curl().slist_append(transfer->headers, line.c_str());
        if (next)
            transfer->headers = next;
        return next != nullptr;
    };
    // An empty "Expect:" keeps libcurl from waiting for 100-continue on long bodies.
    if (!add_header("Content-Type: application/json") || !add_header("Expect:"))
        return std::unexpected(NetError::Offline);
    for (auto const& header : extra_headers) {
        if (!add_header(header))
            return std::unexpected(NetError::Offline);
    }

    std::string url = m_state->origin + std::string(path);
    CURL* easy = transfer->easy.get();
    bool ok = curl().easy_setopt(easy, CURLOPT_URL, url.c_str()) == CURLE_OK
        && curl().easy_setopt(easy, CURLOPT_POST, 1L) == CURLE_OK
        && curl().easy_setopt(easy, CURLOPT_POSTFIELDS, transfer->request_body.data()) == CURLE_OK
        && curl().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
               static_cast<curl_off_t>(transfer->request_body.size())) == CURLE_OK
        && curl().easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headers) == CURLE_OK
        && curl().easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpReply::Transfer::on_body) == CURLE_OK
        && curl().easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get()) == CURLE_OK
        && curl().easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HttpReply::Transfer::on_header) == CURLE_OK
        && curl().easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get()) == CURLE_OK
        && curl().multi_add_handle(transfer->multi, easy) == CURLM_OK;
    if (!ok)
        return std::unexpected(NetError::Offline);

    auto deadline = Clock::now() + m_state->limits.head;
    HttpReply::Transfer& t = *transfer;
    if (!t.drive(deadline, [&] { return t.head_done; }))
        return std::unexpected(NetError::Offline);
    if (!t.head_done)
        return std::unexpected(NetError::Offline);
    return HttpReply(std::move(transfer));
}

HttpReply::HttpReply(std::unique_ptr<Transfer> transfer)
    : m_transfer(std::move(transfer))
{
}

HttpReply::HttpReply(HttpReply&&) noexcept = default;
HttpReply& HttpReply::operator=(HttpReply&&) noexcept = default;
HttpReply::~HttpReply() = default;

long HttpReply::status() const { return m_transfer->status; }

std::optional<std::string> HttpReply::read_body()
{
    Transfer& t = *m_transfer;
    auto deadline = Clock::now() + t.body_limit;
    if (!t.drive(deadline, [] { return false; }))
        return std::nullopt;
    if (t.result != CURLE_OK)
        return std::nullopt;
    return std::move(t.body);
}

HttpClient http_client(ServiceEndpoint const& endpoint)
{
    auto state = std::make_shared<HttpClient::State>();
    state->origin = endpoint.origin;
    state->limits = detail::configured_limits;
    // Without the library every call of this client fails as offline.
    if (!curl_library())
        return HttpClient(std::move(state));

    auto build = [&](bool configured) -> EasyPtr {
        EasyPtr easy(curl().easy_init());
        if (!easy)
            return nullptr;
        bool ok = curl().easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L) == CURLE_OK
            && curl().easy_setopt(easy.get(), CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK;
        if (ok && !endpoint.ca_bundle.empty())
            ok = curl().easy_setopt(easy.get(), CURLOPT_CAINFO, endpoint.ca_bundle.c_str()) == CURLE_OK;
        if (ok && configured) {
            ok = curl().easy_setopt(easy.get(), CURLOPT_USERAGENT, detail::user_agent) == CURLE_OK
                && curl().easy_setopt(easy.get(), CURLOPT_CONNECTTIMEOUT_MS,
                       static_cast<long>(detail::configured_limits.connect.count())) == CURLE_OK;
        }
        return ok ? std::move(easy) : nullptr;
    };

    state->make_share();
    state->template_handle = build(true);
    if (!state->template_handle) {
        state->limits = detail::fallback_limits;
        state->template_handle = build(false);
    }
    if (!state->template_handle) {
        log_line("cannot build the HTTP client");
        std::abort();
    }
    return HttpClient(std::move(state));
}

} // namespace tavik::signin

// The service client's transport on Windows: WinHTTP (Debian has no libcurl for mingw). Trust
// is the system's certificate store and proxies are the system's settings. WinHTTP's own
// timeouts bound single socket waits, not a whole phase, so the session is asynchronous: each
// step is waited for until its phase's deadline, and a late request is cancelled by closing it.
#include "shared-signin/service_client.h"

#include "platform/os/windows/wide.h"
#include "shared-signin/http_settings.h"
#include "shared-signin/log.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <array>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

namespace tavik::signin {
namespace {

using Clock = std::chrono::steady_clock;

struct InternetHandle {
    HINTERNET h { nullptr };
    InternetHandle() = default;
    explicit InternetHandle(HINTERNET value) : h(value) { }
    InternetHandle(InternetHandle const&) = delete;
    InternetHandle& operator=(InternetHandle const&) = delete;
    InternetHandle(InternetHandle&& other) noexcept : h(std::exchange(other.h, nullptr)) { }
    InternetHandle& operator=(InternetHandle&& other) noexcept
    {
        std::swap(h, other.h);
        return *this;
    }
    ~InternetHandle()
    {
        if (h)
            WinHttpCloseHandle(h);
    }
};

// What the status callback tells the waiting caller about one request. Owned by the caller
// and by WinHTTP until it says the request is closing: a cancelled read may still complete
// into the buffer after the caller has given up.
struct Pending {
    std::atomic<int> owners { 2 };
    std::string request_body;
    std::array<char, 8192> read_buffer {};
    std::mutex mutex;
    std::condition_variable changed;
    DWORD completed { 0 }; // the callback status of the step that finished; 0 while it runs
    DWORD bytes { 0 };     // bytes read by a finished read
    bool sent { false };   // the request has gone out: connected, handshake done, written
    bool failed { false };

    void release()
    {
        if (--owners == 0)
            delete this;
    }

    void start()
    {
        std::lock_guard lock(mutex);
        completed = 0;
        bytes = 0;
        failed = false;
    }

    // Waits until the request has gone out; false when it failed or `deadline` passed first.
    bool wait_sent(Clock::time_point deadline)
    {
        std::unique_lock lock(mutex);
        if (!changed.wait_until(lock, deadline, [&] { return sent || completed != 0 || failed; }))
            return false;
        return !failed;
    }

    // Waits for the step to finish; false when it failed or `deadline` passed first.
    bool wait(Clock::time_point deadline)
    {
        std::unique_lock lock(mutex);
        if (!changed.wait_until(lock, deadline, [&] { return completed != 0 || failed; }))
            return false;
        return !failed;
    }
};

void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, void* info, DWORD length)
{
    auto* pending = reinterpret_cast<Pending*>(context);
    if (!pending)
        return;
    if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
        pending->release();
        return;
    }
    std::lock_guard lock(pending->mutex);
    switch (status) {
    case WINHTTP_CALLBACK_STATUS_REQUEST_SENT:
        pending->sent = true;
        break;
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
        pending->completed = status;
        break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
        pending->completed = status;
        pending->bytes = length;
        break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
        pending->failed = true;
        break;
    default:
        return;
    }
    (void)info;
    pending->changed.notify_all();
}

} // namespace

struct HttpClient::State {
    std::string origin;
    Limits limits;
    InternetHandle session;
};

struct HttpReply::Transfer {
    InternetHandle connection;
    HINTERNET request { nullptr };
    Pending* pending { new Pending };
    std::chrono::milliseconds body_limit {};
    long status { 0 };

    Transfer() = default;
    Transfer(Transfer const&) = delete;
    Transfer& operator=(Transfer const&) = delete;
    ~Transfer()
    {
        if (request) {
            // Cancels what still runs; WinHTTP lets go of `pending` when it is done with it.
            WinHttpCloseHandle(request);
        } else {
            pending->release();
        }
        pending->release();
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
    auto const start = Clock::now();
    auto const& limits = m_state->limits;
    auto const head_deadline = start + limits.head;

    auto url = os::widen(m_state->origin + std::string(path));
    URL_COMPONENTS parts {};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts))
        return std::unexpected(NetError::Offline);
    std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring object(parts.lpszUrlPath, parts.dwUrlPathLength);
    object.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);

    auto transfer = std::make_unique<HttpReply::Transfer>();
    transfer->body_limit = limits.body;
    transfer->connection = InternetHandle(WinHttpConnect(m_state->session.h, host.c_str(), parts.nPort, 0));
    if (!transfer->connection.h)
        return std::unexpected(NetError::Offline);
    DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
    transfer->request = WinHttpOpenRequest(transfer->connection.h, L"POST", object.c_str(), nullptr,
        WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
    HINTERNET request = transfer->request;
    if (!request)
        return std::unexpected(NetError::Offline);
    Pending& pending = *transfer->pending;
    auto context = reinterpret_cast<DWORD_PTR>(&pending);
    WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);

    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
    // WinHTTP's own limits as a backstop; the deadlines below are what counts.
    auto connect = static_cast<int>(limits.connect.count() > 0 ? limits.connect.count() : limits.head.count());
    auto head = static_cast<int>(limits.head.count());
    WinHttpSetTimeouts(request, connect, connect, head, head);

    std::wstring headers = L"Content-Type: application/json\r\n";
    for (auto const& header : extra_headers)
        headers += os::widen(header) + L"\r\n";
    // The body stays alive with `pending` until the send has finished. Connecting, the TLS
    // handshake and sending the small request all count against the connect limit.
    pending.request_body = std::move(body);
    auto& sent = pending.request_body;
    auto send_deadline = limits.connect.count() > 0 ? std::min(start + limits.connect, head_deadline) : head_deadline;
    pending.start();
    if (!WinHttpSendRequest(request, headers.c_str(), static_cast<DWORD>(headers.size()), sent.data(),
            static_cast<DWORD>(sent.size()), static_cast<DWORD>(sent.size()), context)
        || !pending.wait_sent(send_deadline) || !pending.wait(head_deadline))
        return std::unexpected(NetError::Offline);
    pending.start();
    if (!WinHttpReceiveResponse(request, nullptr) || !pending.wait(head_deadline))
        return std::unexpected(NetError::Offline);

    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
            WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
        return std::unexpected(NetError::Offline);
    transfer->status = static_cast<long>(status);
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
    auto const deadline = Clock::now() + m_transfer->body_limit;
    HINTERNET request = m_transfer->request;
    Pending& pending = *m_transfer->pending;
    std::string body;
    auto& buffer = pending.read_buffer;
    for (;;) {
        pending.start();
        if (!WinHttpReadData(request, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr)
            || !pending.wait(deadline))
            return std::nullopt;
        if (pending.bytes == 0)
            return body;
        body.append(buffer.data(), pending.bytes);
    }
}

HttpClient http_client(ServiceEndpoint const& endpoint)
{
    // The endpoint's CA bundle has no place here: WinHTTP trusts the system store alone.
    auto open = [](wchar_t const* agent) {
        // The system's proxy settings, automatic detection included where the system has it.
        HINTERNET session = WinHttpOpen(agent, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
            WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
        if (!session)
            session = WinHttpOpen(agent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
        if (session
            && WinHttpSetStatusCallback(session, &on_status,
                   WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES
                       | WINHTTP_CALLBACK_FLAG_SEND_REQUEST,
                   0)
                == WINHTTP_INVALID_STATUS_CALLBACK) {
            WinHttpCloseHandle(session);
            session = nullptr;
        }
        return InternetHandle(session);
    };
    auto state = std::make_shared<HttpClient::State>();
    state->origin = endpoint.origin;
    state->limits = detail::configured_limits;
    auto agent = os::widen(detail::user_agent);
    state->session = open(agent.c_str());
    if (!state->session.h) {
        state->limits = detail::fallback_limits;
        state->session = open(nullptr);
    }
    if (!state->session.h) {
        log_line("cannot build the HTTP client");
        std::abort();
    }
    return HttpClient(std::move(state));
}

} // namespace tavik::signin

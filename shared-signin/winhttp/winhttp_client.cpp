// The service client's transport on Windows: WinHTTP (Debian has no libcurl for mingw). Trust
// is the system's certificate store and proxies are the system's settings. WinHTTP's timeouts
// bound each wait, not a whole phase, so each wait is given what is left of its phase.
#include "shared-signin/service_client.h"

#include "platform/os/windows/wide.h"
#include "shared-signin/http_settings.h"
#include "shared-signin/log.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <cstdlib>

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

// At least 1 ms: WinHTTP reads 0 as "no limit".
DWORD remaining_ms(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<DWORD>(std::max<long long>(left, 1));
}

bool set_timeout(HINTERNET h, DWORD option, DWORD ms) { return WinHttpSetOption(h, option, &ms, sizeof ms); }

} // namespace

struct HttpClient::State {
    std::string origin;
    Limits limits;
    InternetHandle session;
};

struct HttpReply::Transfer {
    InternetHandle connection;
    InternetHandle request;
    std::chrono::milliseconds body_limit {};
    long status { 0 };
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
    transfer->request = InternetHandle(WinHttpOpenRequest(transfer->connection.h, L"POST", object.c_str(), nullptr,
        WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
    HINTERNET request = transfer->request.h;
    if (!request)
        return std::unexpected(NetError::Offline);

    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
    // Up to the end of the TLS handshake the connect limit counts, as it does for libcurl.
    DWORD connect = limits.connect.count() > 0 ? static_cast<DWORD>(limits.connect.count()) : remaining_ms(head_deadline);
    WinHttpSetTimeouts(request, static_cast<int>(connect), static_cast<int>(connect),
        static_cast<int>(remaining_ms(head_deadline)), static_cast<int>(connect));

    std::wstring headers = L"Content-Type: application/json\r\n";
    for (auto const& header : extra_headers)
        headers += os::widen(header) + L"\r\n";
    if (!WinHttpSendRequest(request, headers.c_str(), static_cast<DWORD>(headers.size()), body.data(),
            static_cast<DWORD>(body.size()), static_cast<DWORD>(body.size()), 0))
        return std::unexpected(NetError::Offline);

    DWORD left = remaining_ms(head_deadline);
    set_timeout(request, WINHTTP_OPTION_RECEIVE_TIMEOUT, left);
    set_timeout(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, left);
    if (!WinHttpReceiveResponse(request, nullptr) || Clock::now() > head_deadline)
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
    HINTERNET request = m_transfer->request.h;
    std::string body;
    char buffer[8192];
    for (;;) {
        set_timeout(request, WINHTTP_OPTION_RECEIVE_TIMEOUT, remaining_ms(deadline));
        DWORD got = 0;
        if (!WinHttpReadData(request, buffer, sizeof buffer, &got) || Clock::now() > deadline)
            return std::nullopt;
        if (got == 0)
            return body;
        body.append(buffer, got);
    }
}

HttpClient http_client(ServiceEndpoint const& endpoint)
{
    // The endpoint's CA bundle has no place here: WinHTTP trusts the system store alone.
    auto open = [](wchar_t const* agent) {
        // The system's proxy settings, automatic detection included where the system has it.
        HINTERNET session = WinHttpOpen(agent, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
            WINHTTP_NO_PROXY_BYPASS, 0);
        if (!session)
            session = WinHttpOpen(agent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                WINHTTP_NO_PROXY_BYPASS, 0);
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

#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavik::signin {

// Where the service calls go. The product passes product_endpoint(); tests pass a loopback
// origin and their own CA.
struct ServiceEndpoint {
    std::string origin;    // "https://host[:port]", no trailing slash
    std::string ca_bundle; // PEM file of trusted roots; empty: the system trust store
};

// "https://" + the service host of the build, with the system trust store.
[[nodiscard]] ServiceEndpoint product_endpoint();

enum class NetError {
    Refused,  // status 401 or 403
    Offline,  // not carried out (lookup, connect, TLS, a header that cannot be sent, time
              // limits), or a status outside 200-299 other than 401 and 403
    BadReply, // status 2xx, but the body is late, not JSON or lacks a required key
};

[[nodiscard]] std::string_view to_string(NetError error);

struct SsoSession {
    std::string user_id;
    std::string token;
    std::string refresh_token;
};

struct TokenPair {
    std::string token;
    std::string refresh_token;
};

class HttpReply;

// A blocking HTTPS client for the service: user agent "TavikDesktop-Signin/0.1.0", 4 s to
// connect, 8 s to the reply's status and headers, 8 more to read a body. Proxy settings come
// from the environment; redirects are not followed. Copies share one configuration. Calls
// block the calling thread; one call at a time per client.
class HttpClient {
public:
    struct Limits {
        std::chrono::milliseconds connect;
        std::chrono::milliseconds head;
        std::chrono::milliseconds body;
    };

    [[nodiscard]] std::string const& origin() const;
    [[nodiscard]] Limits const& limits() const;

    // POSTs `body` as application/json to origin + `path`, and returns once the reply's status
    // and headers are in. Offline when the request cannot be carried out in time.
    [[nodiscard]] std::expected<HttpReply, NetError>
    post(std::string_view path, std::string body, std::vector<std::string> const& extra_headers) const;

    struct State;

private:
    friend HttpClient http_client(ServiceEndpoint const&);
    explicit HttpClient(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};

// A reply whose head has arrived; the body is read only on demand.
class HttpReply {
public:
    HttpReply(HttpReply&&) noexcept;
    HttpReply& operator=(HttpReply&&) noexcept;
    ~HttpReply();

    [[nodiscard]] long status() const;
    // The whole body, or none when it cannot be read within the body limit.
    [[nodiscard]] std::optional<std::string> read_body();

    struct Transfer;

private:
    friend class HttpClient;
    explicit HttpReply(std::unique_ptr<Transfer> transfer);
    std::unique_ptr<Transfer> m_transfer;
};

// The client above for `endpoint`. When it cannot be built, a client with the library's
// defaults (no user agent, no connect limit, 30 s to the head) is used; when even that
// fails, the process stops with a message.
[[nodiscard]] HttpClient http_client(ServiceEndpoint const& endpoint);

// 401/403: Refused; another status outside 2xx: Offline (the body is not read); else the body
// parsed as one JSON value, BadReply when it is late or not JSON.
[[nodiscard]] std::expected<nlohmann::json, NetError> read_reply(HttpReply& reply);

// POST /api/auth/refresh {"refreshToken":…} → token and refreshToken (strings, maybe empty).
[[nodiscard]] std::expected<TokenPair, NetError>
refresh_session(HttpClient const& client, std::string_view refresh_token);

// POST /api/sso/ticket {"panel":"ovra-desktop"} with "Authorization: Bearer <access token>" →
// a ticket of at least 16 bytes. A token that cannot stand in a header is Offline, unsent.
[[nodiscard]] std::expected<std::string, NetError>
mint_ticket(HttpClient const& client, std::string_view access_token);

// POST /api/sso/client-session {"ticket":…} → user.id (not empty), user.token, user.refreshToken.
[[nodiscard]] std::expected<SsoSession, NetError>
redeem_ticket(HttpClient const& client, std::string_view ticket);

// POST /api/auth/logout {"everywhere":true,"refreshToken":…}; the outcome is ignored.
void logout(HttpClient const& client, std::string_view refresh_token);

// origin + "/api/sso/session?ticket=" + encoded ticket + "&next=" + encoded next.
[[nodiscard]] std::string session_url(std::string_view origin, std::string_view ticket,
                                      std::string_view next);

// Every byte outside A-Z a-z 0-9 - . _ ~ becomes %XX (upper-case hex).
[[nodiscard]] std::string percent_encode(std::string_view text);

// The path, query and fragment of an address, as a path on the service origin that begins
// with exactly one "/".
[[nodiscard]] std::string same_origin_path(std::string_view address);

} // namespace tavik::signin

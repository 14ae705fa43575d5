#include "shared-signin/service_client.h"

#include "build_settings.h"
#include "shared-signin/text.h"

namespace tavik::signin {
namespace {

using json = nlohmann::json;

// Bodies are written with sorted keys and no white space; a text that is not UTF-8 is
// replaced rather than thrown on.
std::string compact(json const& value)
{
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool fits_header_value(std::string_view value)
{
    for (char c : value) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            return false;
    }
    return true;
}

json const* string_member(json const& value, char const* key)
{
    if (!value.is_object())
        return nullptr;
    auto it = value.find(key);
    if (it == value.end() || !it->is_string())
        return nullptr;
    return &*it;
}

} // namespace

std::string_view to_string(NetError error)
{
    switch (error) {
    case NetError::Refused:
        return "refused";
    case NetError::Offline:
        return "offline";
    case NetError::BadReply:
        return "bad-reply";
    }
    return "offline";
}

ServiceEndpoint product_endpoint()
{
    return ServiceEndpoint { .origin = "https://" + std::string(settings::service_host), .ca_bundle = {} };
}

std::expected<json, NetError> read_reply(HttpReply& reply)
{
    long status = reply.status();
    if (status == 401 || status == 403)
        return std::unexpected(NetError::Refused);
    if (status < 200 || status > 299)
        return std::unexpected(NetError::Offline);
    auto body = reply.read_body();
    if (!body)
        return std::unexpected(NetError::BadReply);
    json value = json::parse(*body, nullptr, false);
    if (value.is_discarded())
        return std::unexpected(NetError::BadReply);
    return value;
}

std::expected<TokenPair, NetError> refresh_session(HttpClient const& client, std::string_view refresh_token)
{
    auto reply = client.post("/api/auth/refresh", compact(json { { "refreshToken", refresh_token } }), {});
    if (!reply)
        return std::unexpected(reply.error());
    auto value = read_reply(*reply);
    if (!value)
        return std::unexpected(value.error());
    auto const* token = string_member(*value, "token");
    auto const* refresh = string_member(*value, "refreshToken");
    if (!token || !refresh)
        return std::unexpected(NetError::BadReply);
    return TokenPair { token->get<std::string>(), refresh->get<std::string>() };
}

std::expected<std::string, NetError> mint_ticket(HttpClient const& client, std::string_view access_token)
{
    if (!fits_header_value(access_token))
        return std::unexpected(NetError::Offline);
    std::string authorization = "Authorization: Bearer " + std::string(access_token);
    auto reply = client.post("/api/sso/ticket", compact(json { { "panel", "ovra-desktop" } }), { authorization });
    if (!reply)
        return std::unexpected(reply.error());
    auto value = read_reply(*reply);
    if (!value)
        return std::unexpected(value.error());
    auto const* ticket = string_member(*value, "ticket");
    if (!ticket || ticket->get_ref<std::string const&>().size() < 16)
        return std::unexpected(NetError::BadReply);
    return ticket->get<std::string>();
}

std::expected<SsoSession, NetError> redeem_ticket(HttpClient const& client, std::string_view ticket)
{
    auto reply = client.post("/api/sso/client-session", compact(json { { "ticket", ticket } }), {});
    if (!reply)
        return std::unexpected(reply.error());
    auto value = read_reply(*reply);
    if (!value)
        return std::unexpected(value.error());
    if (!value->is_object())
        return std::unexpected(NetError::BadReply);
    auto user = value->find("user");
    if (user == value->end() || !user->is_object())
        return std::unexpected(NetError::BadReply);
    auto const* id = string_member(*user, "id");
    auto const* token = string_member(*user, "token");
    auto const* refresh = string_member(*user, "refreshToken");
    if (!id || id->get_ref<std::string const&>().empty() || !token || !refresh)
        return std::unexpected(NetError::BadReply);
    return SsoSession { id->get<std::string>(), token->get<std::string>(), refresh->get<std::string>() };
}

void logout(HttpClient const& client, std::string_view refresh_token)
{
    // Whatever happens, the local sign-out goes on; the body is never read.
    [[maybe_unused]] auto reply = client.post("/api/auth/logout",
        compact(json { { "everywhere", true }, { "refreshToken", refresh_token } }), {});
}

std::string percent_encode(std::string_view text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
            || c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(hex[byte >> 4]);
            out.push_back(hex[byte & 0x0F]);
        }
    }
    return out;
}

std::string session_url(std::string_view origin, std::string_view ticket, std::string_view next)
{
    return std::string(origin) + "/api/sso/session?ticket=" + percent_encode(ticket) + "&next="
        + percent_encode(next);
}

std::string same_origin_path(std::string_view address)
{
    std::string_view text = detail::trim_unicode_space(address);
    if (auto scheme_end = text.find("://"); scheme_end != std::string_view::npos)
        text.remove_prefix(scheme_end + 3);
    auto cut = text.find_first_of("/?#");
    if (cut == std::string_view::npos)
        return "/";
    std::string path = text[cut] == '/' ? std::string(text.substr(cut)) : "/" + std::string(text.substr(cut));
    std::string_view result = path;
    while (result.size() > 1 && result.starts_with("//"))
        result.remove_prefix(1);
    return std::string(result);
}

} // namespace tavik::signin

#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::url {

enum class ParseError { Failure };

// A parsed URL record of the WHATWG URL Standard. A small value type; the
// accessors have the meanings of the JavaScript URL getters of the same name.
class Url {
public:
    // The scheme, lower case, without the ':'.
    [[nodiscard]] std::string const& scheme() const { return m_scheme; }
    [[nodiscard]] bool is_special() const;
    [[nodiscard]] bool has_host() const { return m_host.has_value(); }
    // The serialized host ("" for an empty host), or nullopt when the URL has none.
    [[nodiscard]] std::optional<std::string> const& host_value() const { return m_host; }
    [[nodiscard]] std::optional<std::uint16_t> port_value() const { return m_port; }
    [[nodiscard]] bool has_opaque_path() const { return m_opaque_path.has_value(); }

    [[nodiscard]] std::string href() const;
    [[nodiscard]] std::string protocol() const;
    [[nodiscard]] std::string const& username() const { return m_username; }
    [[nodiscard]] std::string const& password() const { return m_password; }
    [[nodiscard]] std::string host() const;
    [[nodiscard]] std::string hostname() const;
    [[nodiscard]] std::string port() const;
    [[nodiscard]] std::string pathname() const;
    [[nodiscard]] std::string search() const;
    [[nodiscard]] std::string hash() const;
    [[nodiscard]] std::string origin() const;

private:
    friend class Parser;
    friend class UrlPattern;

    std::string m_scheme;
    std::string m_username;
    std::string m_password;
    std::optional<std::string> m_host;
    std::optional<std::uint16_t> m_port;
    std::vector<std::string> m_path;
    std::optional<std::string> m_opaque_path;
    std::optional<std::string> m_query;
    std::optional<std::string> m_fragment;
};

// The basic URL parser with no state override. A non-null `base` resolves
// relative references. Any thread.
[[nodiscard]] std::expected<Url, ParseError> parse(std::string_view input, Url const* base = nullptr);

} // namespace tavik::url

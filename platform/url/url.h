#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tavik::url {

enum class ParseError { Failure };

// A parsed URL record of the WHATWG URL Standard, kept as its serialization
// with the offsets of each component, so href() costs nothing and the other
// accessors are views. The accessors have the meanings of the JavaScript URL
// getters of the same name; every view stays valid as long as the Url does.
class Url {
public:
    // The scheme, lower case, without the ':'.
    [[nodiscard]] std::string_view scheme() const { return std::string_view(m_href).substr(0, m_scheme_end); }
    [[nodiscard]] bool is_special() const { return m_type != SchemeType::NotSpecial; }
    [[nodiscard]] bool has_host() const { return m_has_host; }
    // The serialized host ("" for an empty host), or nullopt when the URL has none.
    [[nodiscard]] std::optional<std::string_view> host_value() const;
    [[nodiscard]] std::optional<std::uint16_t> port_value() const { return m_port; }
    [[nodiscard]] bool has_opaque_path() const { return m_opaque_path; }
    // The query and fragment without their '?' and '#'; nullopt when null.
    [[nodiscard]] std::optional<std::string_view> query_value() const;
    [[nodiscard]] std::optional<std::string_view> fragment_value() const;

    [[nodiscard]] std::string const& href() const { return m_href; }
    [[nodiscard]] std::string_view protocol() const { return std::string_view(m_href).substr(0, m_scheme_end + 1); }
    [[nodiscard]] std::string_view username() const;
    [[nodiscard]] std::string_view password() const;
    [[nodiscard]] std::string_view host() const;
    [[nodiscard]] std::string_view hostname() const;
    [[nodiscard]] std::string_view port() const;
    [[nodiscard]] std::string_view pathname() const;
    [[nodiscard]] std::string_view search() const;
    [[nodiscard]] std::string_view hash() const;
    [[nodiscard]] std::string origin() const;

private:
    friend class Parser;

    enum class SchemeType : std::uint8_t { NotSpecial, Http, Https, Ws, Wss, Ftp, File };

    [[nodiscard]] std::string_view slice(std::size_t begin, std::size_t end) const
    {
        return std::string_view(m_href).substr(begin, end - begin);
    }
    [[nodiscard]] std::size_t path_end() const;

    static constexpr std::size_t npos = std::string::npos;

    // scheme ':' [ '//' [ username [ ':' password ] '@' ] host [ ':' port ] ] [ '/.' ] path [ '?' query ] [ '#' fragment ]
    std::string m_href;
    std::size_t m_scheme_end { 0 };     // the ':'
    std::size_t m_username_end { 0 };   // where the username ends (its ':' or '@', or the host)
    std::size_t m_host_start { 0 };
    std::size_t m_host_end { 0 };
    std::size_t m_authority_end { 0 };  // after the port
    std::size_t m_pathname_start { 0 }; // after the "/." that keeps a host-less path from reading as a host
    std::size_t m_query_start { npos }; // the '?'
    std::size_t m_fragment_start { npos }; // the '#'
    std::optional<std::uint16_t> m_port;
    SchemeType m_type { SchemeType::NotSpecial };
    bool m_has_host { false };
    bool m_opaque_path { false };
};

// The basic URL parser with no state override. A non-null `base` resolves
// relative references. Any thread.
[[nodiscard]] std::expected<Url, ParseError> parse(std::string_view input, Url const* base = nullptr);

} // namespace tavik::url

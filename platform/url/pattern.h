#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/url/url.h"

namespace tavik::url {

enum class PatternError { Invalid };

// A URL pattern made of literal text and `*` wildcards in each component:
// the subset of the URL Pattern standard that literal-and-wildcard
// constructor strings need. Compiled once; matching never re-parses.
//
// From the text, as the standard's constructor-string parsing gives them: a
// username or password left out is `*`; a port left out beside a hostname is
// "" (so only the scheme's default port matches) and `:*` allows any port.
// Unlike the standard, a pathname that is absent, empty or "/" and a search or
// hash that is absent or empty are `*`.
class UrlPattern {
public:
    // Compiles a constructor string such as "https://*.maker.example".
    // Invalid when the text has no protocol, a port that is neither digits nor
    // `*`, a literal part that does not canonicalize, or pattern syntax outside
    // the subset (named groups, regular expressions, `{}` groups, modifiers,
    // escapes).
    [[nodiscard]] static std::expected<UrlPattern, PatternError> compile(std::string_view source);

    // Whether the parsed URL's components all match. Any thread.
    [[nodiscard]] bool matches(Url const& url) const;
    [[nodiscard]] std::string const& source() const { return m_source; }

private:
    std::string m_source;
    // Each component is canonical literal text with `*` wildcards.
    std::string m_protocol;
    std::string m_username;
    std::string m_password;
    std::string m_hostname;
    std::string m_port;
    std::string m_pathname;
    std::string m_search;
    std::string m_hash;
};

// A shell-style label pattern: `*` matches any run (also empty), every other
// character matches itself, case counts, the whole label must match.
class LabelPattern {
public:
    [[nodiscard]] static LabelPattern compile(std::string_view source);
    [[nodiscard]] bool matches(std::string_view label) const;
    [[nodiscard]] std::string const& source() const { return m_source; }

private:
    std::string m_source;
};

} // namespace tavik::url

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
class UrlPattern {
public:
    // Compiles a constructor string such as "https://*.maker.example".
    [[nodiscard]] static std::expected<UrlPattern, PatternError> compile(std::string_view source);

    // Whether the parsed URL's components all match. Any thread.
    [[nodiscard]] bool matches(Url const& url) const;
    [[nodiscard]] std::string const& source() const { return m_source; }

private:
    std::string m_source;
    // Implementation-defined compiled components follow.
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

#include "platform/url/pattern.h"

namespace tavik::url {

namespace {

// Shell-style match where `*` is any run, also empty. Linear in practice: on a
// mismatch only the most recent star is retried.
bool wildcard_match(std::string_view pattern, std::string_view text)
{
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t star = std::string_view::npos;
    std::size_t star_text = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            star_text = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++star_text;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

} // namespace

std::expected<UrlPattern, PatternError> UrlPattern::compile(std::string_view source)
{
    (void)source;
    return std::unexpected(PatternError::Invalid);
}

bool UrlPattern::matches(Url const& url) const
{
    (void)url;
    return false;
}

LabelPattern LabelPattern::compile(std::string_view source)
{
    LabelPattern pattern;
    pattern.m_source = std::string(source);
    return pattern;
}

bool LabelPattern::matches(std::string_view label) const { return wildcard_match(m_source, label); }

} // namespace tavik::url

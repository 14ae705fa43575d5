#include "shared-signin/text.h"

#include "platform/os/unicode_text.h"

namespace tavik::signin::detail {

bool is_valid_utf8(std::string_view text) { return os::is_valid_utf8(text); }

std::string_view trim_unicode_space(std::string_view text)
{
    // A byte that starts no well-formed sequence reads as U+FFFD, which is no white space, so
    // invalid UTF-8 stays as it is.
    std::size_t at = 0;
    std::size_t begin = 0;
    while (at < text.size() && os::is_white_space(os::next_scalar(text, at)))
        begin = at;
    std::size_t end = begin;
    at = begin;
    while (at < text.size()) {
        if (!os::is_white_space(os::next_scalar(text, at)))
            end = at;
    }
    return text.substr(begin, end - begin);
}

} // namespace tavik::signin::detail

#include "src/title.h"

#include "platform/os/env.h"

namespace tavik::shell {

namespace {

// "پایگاه", ZWNJ, "داده", HAMZA ABOVE, " گراف": 17 characters, 34 bytes.
constexpr std::string_view persian_title = "\u067e\u0627\u06cc\u06af\u0627\u0647\u200c\u062f\u0627\u062f\u0647\u0654 "
                                           "\u06af\u0631\u0627\u0641";
constexpr std::string_view english_title = "Graph Database";

} // namespace

std::string ui_language()
{
    for (char const* name : { "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG" }) {
        auto value = os::get_env(name);
        if (!value || value->empty())
            continue;
        // LANGUAGE is a colon-separated list of which the first entry counts.
        std::string first = value->substr(0, value->find(':'));
        if (!first.empty())
            return first;
    }
    return "C";
}

std::string title_for_language(std::string_view language)
{
    // The language code is what stands before a region, code set or modifier.
    auto code = language.substr(0, language.find_first_of("_-.@"));
    return std::string(code == "fa" ? persian_title : english_title);
}

std::string title_for_langid(unsigned langid)
{
    return std::string((langid & 0x3FF) == 0x29 ? persian_title : english_title);
}

} // namespace tavik::shell

#pragma once

#include <string>
#include <string_view>

namespace tavik::shell {

// The window title in the user's interface language: Persian gives the
// Persian title, every other language "Graph Database".
[[nodiscard]] std::string app_title();

// The title for a Windows language identifier: its primary language (the low 10 bits) 0x29
// is Persian.
[[nodiscard]] std::string title_for_langid(unsigned langid);

// The title for a language name such as "fa_IR.UTF-8" or "en".
[[nodiscard]] std::string title_for_language(std::string_view language);

// The user's interface language: the first entry of the message language
// list (LANGUAGE, LC_ALL, LC_MESSAGES, LANG, in that order), or "C".
[[nodiscard]] std::string ui_language();

} // namespace tavik::shell

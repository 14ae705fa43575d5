#include "src/title.h"

#include <windows.h>

namespace tavik::shell {

std::string app_title() { return title_for_langid(GetUserDefaultUILanguage()); }

} // namespace tavik::shell

#include "src/title.h"

namespace tavik::shell {

std::string app_title() { return title_for_language(ui_language()); }

} // namespace tavik::shell

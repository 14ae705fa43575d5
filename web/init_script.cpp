#include "web/init_script.h"

#include "web/quote.h"

namespace tavik::web {

std::string main_init_script(std::string_view start_url, std::string_view boot_lang)
{
    std::string script = "window.__KX_PANEL_URL=";
    script += quote(start_url);
    script += ";\nwindow.__KX_BOOT_LANG=";
    script += quote(boot_lang);
    script += ";\n";
    script += bridge_script();
    return script;
}

std::string window_init_script(std::string_view panel_url)
{
    std::string script = "window.__KX_PANEL_URL=";
    script += quote(panel_url);
    script += ";\n";
    script += bridge_script();
    return script;
}

} // namespace tavik::web

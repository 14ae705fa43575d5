#include "src/offline_page.h"

#include <cstdio>
#include <utility>

namespace tavik::shell {

namespace {

// The page around its holes: title, title, status line, retry address.
// The web error status of a load that a newer one replaced.
constexpr int operation_canceled = 14;

constexpr std::string_view head_to_title =
    "<!doctype html><html lang=\"fa\" dir=\"rtl\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">\n"
    "<title>";
constexpr std::string_view title_to_heading =
    "</title><style>\n"
    "html,body{margin:0;height:100%;background:#0b1220;color:#e6edf6;font-family:Vazirmatn,\"Segoe UI\",Tahoma,sans-serif}\n"
    "main{min-height:100%;display:flex;flex-direction:column;align-items:center;justify-content:center;gap:14px;padding:24px;text-align:center}\n"
    "h1{font-size:22px;margin:0} p{margin:0;color:#9fb0c8;line-height:1.9;max-width:520px} .en{direction:ltr;font-size:13px;color:#7f8ea6}\n"
    "button{margin-top:8px;padding:10px 26px;border-radius:12px;border:0;background:#2f8f5b;color:#fff;font-size:15px;cursor:pointer}\n"
    "small{color:#56657d;direction:ltr}\n"
    "</style></head><body><main>\n"
    "<div style=\"font-size:44px\">📡</div>\n"
    "<h1>";
constexpr std::string_view heading_to_status =
    "</h1>\n"
    "<p>به کارسازِ تاویک دسترسی نیست. پیوندِ اینترنت را بررسی کنید؛ هر ده ثانیه خودمان دوباره می\u200cکوشیم.</p>\n"
    "<p class=\"en\">The Tavik server cannot be reached. Check the internet connection — we retry every 10 seconds.</p>\n"
    "<button id=\"r\">دوباره بکوش · Retry</button>\n"
    "<small>";
constexpr std::string_view status_to_address =
    "</small>\n"
    "</main><script>\n"
    "var U=\"";
constexpr std::string_view address_to_end =
    "\";function go(){location.replace(U);}\n"
    "document.getElementById('r').onclick=go;setInterval(go,10000);\n"
    "</script></body></html>";

void append_unicode_escape(std::string& out, unsigned value)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "\\u%04x", value);
    out += buffer;
}

} // namespace

std::string html_escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string script_string_body(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        switch (byte) {
        case '"':
            out += "\\\"";
            continue;
        case '\\':
            out += "\\\\";
            continue;
        case '\n':
            out += "\\n";
            continue;
        case '\r':
            out += "\\r";
            continue;
        case '\t':
            out += "\\t";
            continue;
        case '<':
            out += "\\u003c";
            continue;
        default:
            break;
        }
        if (byte < 0x20 || byte == 0x7F) {
            append_unicode_escape(out, byte);
            continue;
        }
        // C1 controls (U+0080 … U+009F) are C2 80 … C2 9F in UTF-8.
        if (byte == 0xC2 && i + 1 < text.size()) {
            auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                append_unicode_escape(out, next);
                ++i;
                continue;
            }
        }
        // Line and paragraph separators (E2 80 A8, E2 80 A9) end a line in
        // older script engines.
        if (byte == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80) {
            auto last = static_cast<unsigned char>(text[i + 2]);
            if (last == 0xA8 || last == 0xA9) {
                append_unicode_escape(out, 0x2000u + last - 0x80u);
                i += 2;
                continue;
            }
        }
        out += static_cast<char>(byte);
    }
    return out;
}

std::string offline_status_line(int status)
{
    return "کدِ خطا · error " + std::to_string(status);
}

std::string offline_page_html(std::string_view title, int status, std::string const& retry_url)
{
    std::string escaped_title = html_escape(title);
    std::string page;
    page += head_to_title;
    page += escaped_title;
    page += title_to_heading;
    page += escaped_title;
    page += heading_to_status;
    page += html_escape(offline_status_line(status));
    page += status_to_address;
    page += script_string_body(retry_url);
    page += address_to_end;
    return page;
}

void with_webview_offline(std::shared_ptr<webview::Window> const& window, std::string page_title,
    std::string retry_url)
{
    // Weak: the window keeps the handler, which must not keep the window.
    std::weak_ptr<webview::Window> weak = window;
    auto show = [weak, page_title = std::move(page_title), retry_url = std::move(retry_url)](int status) {
        if (status == operation_canceled)
            return;
        auto target = weak.lock();
        if (!target)
            return;
        (void)target->show_html(offline_page_html(page_title, status, retry_url));
    };
    (void)window->on_load_failed(std::move(show));
}

} // namespace tavik::shell

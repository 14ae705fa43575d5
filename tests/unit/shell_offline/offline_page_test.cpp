// The offline page: HTML escaping, the script literal of the retry address,
// and the page built around them.
#include "src/offline_page.h"

#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tavik::shell {
namespace {

std::size_t count(std::string const& text, std::string const& part)
{
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

TEST(HtmlEscapeTest, EscapesAmpersandFirstAndThreeOthers)
{
    struct Case {
        char const* name;
        char const* text;
        char const* escaped;
    };
    for (auto const& c : {
             Case { "plain", "Graph Database", "Graph Database" },
             Case { "four_signs", "&<>\"", "&amp;&lt;&gt;&quot;" },
             Case { "entity_escaped_once", "&lt;", "&amp;lt;" },
             Case { "mixed", "A<b>&c", "A&lt;b&gt;&amp;c" },
             Case { "apostrophe_and_persian_kept", "'پایگاه'", "'پایگاه'" },
             Case { "empty", "", "" },
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(html_escape(c.text), c.escaped);
    }
}

// The body read back as a JSON string, whose escapes are a subset of the
// script language's.
std::string read_back(std::string const& body)
{
    auto value = nlohmann::json::parse("\"" + body + "\"", nullptr, false);
    if (value.is_discarded() || !value.is_string())
        return "<unreadable: " + body + ">";
    return value.get<std::string>();
}

TEST(ScriptStringBodyTest, ReadsBackAsTheTextAndCannotEndStringOrScript)
{
    struct Case {
        char const* name;
        std::string text;
    };
    for (auto const& c : {
             Case { "query_with_ampersand", "https://app.tavik.example/app/graph?standalone=1&sv=1.0.0.13" },
             Case { "script_end", "https://h/</script><script>alert(1)</script>" },
             Case { "quotes_and_backslash", "https://h/\"';\\\"x" },
             Case { "controls", std::string("a\nb\rc\td\x01" "e\x7f" "f\0g", 13) },
             Case { "line_separators", "a\xE2\x80\xA8" "b\xE2\x80\xA9" "c" },
             Case { "c1_control", "a\xC2\x85" "b" },
             Case { "non_ascii_kept", "https://h/\xD9\xBE" },
         }) {
        SCOPED_TRACE(c.name);
        std::string body = script_string_body(c.text);
        EXPECT_EQ(read_back(body), c.text) << body;
        EXPECT_EQ(body.find('<'), std::string::npos) << body;
        EXPECT_EQ(body.find("\xE2\x80\xA8"), std::string::npos);
        EXPECT_EQ(body.find("\xE2\x80\xA9"), std::string::npos);
        for (char ch : body)
            EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) << body;
    }
    // Nothing to escape: the address goes in unchanged.
    EXPECT_EQ(script_string_body("https://app.tavik.example/app/graph?standalone=1&sv=1.0.0.13"),
        "https://app.tavik.example/app/graph?standalone=1&sv=1.0.0.13");
    EXPECT_EQ(script_string_body("</script>\"\\\xE2\x80\xA8"), "\\u003c/script>\\\"\\\\\\u2028");
}

// The string literal the page's script assigns to U.
std::string retry_literal_body(std::string const& page)
{
    std::string const open = "var U=\"";
    std::string const close = "\";function go(){location.replace(U);}";
    auto start = page.find(open);
    auto end = page.find(close);
    if (start == std::string::npos || end == std::string::npos || end < start)
        return "<no literal>";
    return page.substr(start + open.size(), end - start - open.size());
}

TEST(OfflinePageTest, TitleIsEscapedInBothPlacesAndStatusLineShown)
{
    std::string page = offline_page_html("A<b>&c", 12, "https://app.tavik.example/app/graph");
    EXPECT_TRUE(page.starts_with("<!doctype html><html lang=\"fa\" dir=\"rtl\"><head><meta charset=\"utf-8\">"));
    EXPECT_TRUE(page.ends_with("setInterval(go,10000);\n</script></body></html>"));
    EXPECT_NE(page.find("\n<title>A&lt;b&gt;&amp;c</title><style>\n"), std::string::npos);
    EXPECT_NE(page.find("<h1>A&lt;b&gt;&amp;c</h1>\n<p>"), std::string::npos);
    EXPECT_EQ(count(page, "A<b>"), 0u);
    EXPECT_NE(page.find("<small>کدِ خطا · error 12</small>\n</main><script>\n"), std::string::npos);
    EXPECT_EQ(offline_status_line(14), "کدِ خطا · error 14");
    // "می" + ZERO WIDTH NON-JOINER + "کوشیم".
    EXPECT_NE(page.find("\xD9\x85\xDB\x8C\xE2\x80\x8C\xDA\xA9\xD9\x88\xD8\xB4\xDB\x8C\xD9\x85"), std::string::npos);
    EXPECT_NE(page.find("<button id=\"r\">دوباره بکوش · Retry</button>"), std::string::npos);
    EXPECT_EQ(retry_literal_body(page), "https://app.tavik.example/app/graph");
}

TEST(OfflinePageTest, RetryAddressReachesTheScriptAsItIs)
{
    for (std::string retry : { "https://app.tavik.example/app/graph?standalone=1&sv=1.0.0.13",
             "https://h/app/graph?q=</script><script>alert(1)//", "https://h/\"+alert(1)+\"\\",
             "https://h/\xE2\x80\xA8x" }) {
        SCOPED_TRACE(retry);
        std::string page = offline_page_html("Graph Database", 13, retry);
        EXPECT_EQ(read_back(retry_literal_body(page)), retry);
        // One script element, however the address reads.
        EXPECT_EQ(count(page, "<script>"), 1u);
        EXPECT_EQ(count(page, "</script>"), 1u);
    }
    // "&" is not an entity in a script element: it stays as written.
    std::string page = offline_page_html("T", 12, "https://h/app/graph?standalone=1&sv=1.0.0.13");
    EXPECT_EQ(retry_literal_body(page), "https://h/app/graph?standalone=1&sv=1.0.0.13");
}

// The nine pieces of the page, written out here in full.
std::string expected_page(std::string const& escaped_title, std::string const& escaped_status,
    std::string const& retry_literal)
{
    return std::string("<!doctype html><html lang=\"fa\" dir=\"rtl\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
                       "content=\"width=device-width,initial-scale=1\">\n<title>")
        + escaped_title
        + "</title><style>\n"
          "html,body{margin:0;height:100%;background:#0b1220;color:#e6edf6;font-family:Vazirmatn,\"Segoe "
          "UI\",Tahoma,sans-serif}\n"
          "main{min-height:100%;display:flex;flex-direction:column;align-items:center;justify-content:center;gap:"
          "14px;padding:24px;text-align:center}\n"
          "h1{font-size:22px;margin:0} p{margin:0;color:#9fb0c8;line-height:1.9;max-width:520px} "
          ".en{direction:ltr;font-size:13px;color:#7f8ea6}\n"
          "button{margin-top:8px;padding:10px "
          "26px;border-radius:12px;border:0;background:#2f8f5b;color:#fff;font-size:15px;cursor:pointer}\n"
          "small{color:#56657d;direction:ltr}\n"
          "</style></head><body><main>\n"
          "<div style=\"font-size:44px\">\xF0\x9F\x93\xA1</div>\n"
          "<h1>"
        + escaped_title
        + "</h1>\n"
          "<p>\xD8\xA8\xD9\x87 \xDA\xA9\xD8\xA7\xD8\xB1\xD8\xB3\xD8\xA7\xD8\xB2\xD9\x90 "
          "\xD8\xAA\xD8\xA7\xD9\x88\xDB\x8C\xDA\xA9 \xD8\xAF\xD8\xB3\xD8\xAA\xD8\xB1\xD8\xB3\xDB\x8C "
          "\xD9\x86\xDB\x8C\xD8\xB3\xD8\xAA. \xD9\xBE\xDB\x8C\xD9\x88\xD9\x86\xD8\xAF\xD9\x90 "
          "\xD8\xA7\xDB\x8C\xD9\x86\xD8\xAA\xD8\xB1\xD9\x86\xD8\xAA \xD8\xB1\xD8\xA7 "
          "\xD8\xA8\xD8\xB1\xD8\xB1\xD8\xB3\xDB\x8C \xDA\xA9\xD9\x86\xDB\x8C\xD8\xAF\xD8\x9B \xD9\x87\xD8\xB1 "
          "\xD8\xAF\xD9\x87 \xD8\xAB\xD8\xA7\xD9\x86\xDB\x8C\xD9\x87 \xD8\xAE\xD9\x88\xD8\xAF\xD9\x85\xD8\xA7\xD9\x86 "
          "\xD8\xAF\xD9\x88\xD8\xA8\xD8\xA7\xD8\xB1\xD9\x87 "
          "\xD9\x85\xDB\x8C\xE2\x80\x8C\xDA\xA9\xD9\x88\xD8\xB4\xDB\x8C\xD9\x85.</p>\n"
          "<p class=\"en\">The Tavik server cannot be reached. Check the internet connection \xE2\x80\x94 we retry "
          "every 10 seconds.</p>\n"
          "<button id=\"r\">\xD8\xAF\xD9\x88\xD8\xA8\xD8\xA7\xD8\xB1\xD9\x87 \xD8\xA8\xDA\xA9\xD9\x88\xD8\xB4 "
          "\xC2\xB7 Retry</button>\n"
          "<small>"
        + escaped_status
        + "</small>\n"
          "</main><script>\n"
          "var U=\""
        + retry_literal
        + "\";function go(){location.replace(U);}\n"
          "document.getElementById('r').onclick=go;setInterval(go,10000);\n"
          "</script></body></html>";
}

TEST(OfflinePageTest, IsTheNinePiecesByteForByte)
{
    std::string const persian_title = "\u067e\u0627\u06cc\u06af\u0627\u0647\u200c\u062f\u0627\u062f\u0647\u0654 "
                                      "\u06af\u0631\u0627\u0641";
    struct Case {
        char const* name;
        std::string title;
        int status;
        std::string retry;
        std::string escaped_title;
        std::string retry_literal;
    };
    // "کدِ خطا · error " before the status.
    std::string const status_prefix = "\xDA\xA9\xD8\xAF\xD9\x90 \xD8\xAE\xD8\xB7\xD8\xA7 \xC2\xB7 error ";
    for (auto const& c : {
             Case { "markup_in_title", "A<b> & \"c\"", 12, "https://app.tavik.example/app/graph?standalone=1&sv=1.0.0.13",
                 "A&lt;b&gt; &amp; &quot;c&quot;", "https://app.tavik.example/app/graph?standalone=1&sv=1.0.0.13" },
             // The Persian window title, with its ZWNJ and hamza, passes unchanged.
             Case { "persian_title", persian_title, 13, "https://h/app/graph?q=</script>", persian_title,
                 "https://h/app/graph?q=\\u003c/script>" },
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(offline_page_html(c.title, c.status, c.retry),
            expected_page(c.escaped_title, status_prefix + std::to_string(c.status), c.retry_literal));
    }
}

// A window that only records what it is asked to show.
class ShowingWindow final : public webview::Window {
public:
    std::function<void(int)> handler;
    std::vector<std::string> shown;

    webview::Result on_load_failed(std::function<void(int)> h) override
    {
        handler = std::move(h);
        return {};
    }
    webview::Result show_html(std::string const& html) override
    {
        shown.push_back(html);
        return {};
    }

    std::string const& label() const override { return m_label; }
    webview::Result show() override { return none(); }
    webview::Result hide() override { return none(); }
    webview::Result focus() override { return none(); }
    webview::Result close() override { return none(); }
    webview::Result maximize() override { return none(); }
    webview::Result unmaximize() override { return none(); }
    webview::Result set_fullscreen(bool) override { return none(); }
    webview::Result set_decorations(bool) override { return none(); }
    webview::Result set_inner_size(webview::Size) override { return none(); }
    webview::Result center(webview::Size) override { return none(); }
    webview::Result navigate(std::string const&) override { return none(); }
    webview::Result clear_browsing_data() override { return none(); }
    std::expected<std::string, std::string> current_url() override { return none(); }
    std::expected<std::string, std::string> title() override { return none(); }
    std::expected<webview::Size, std::string> inner_size() override { return none(); }
    std::expected<webview::Size, std::string> outer_size() override { return none(); }
    std::expected<webview::Position, std::string> inner_position() override { return none(); }
    std::expected<webview::Position, std::string> outer_position() override { return none(); }
    std::expected<double, std::string> scale_factor() override { return none(); }
    std::expected<webview::Monitor, std::string> current_monitor() override { return none(); }
    std::expected<bool, std::string> flag(Flag) override { return none(); }

private:
    static std::unexpected<std::string> none() { return std::unexpected(std::string("not in this test")); }
    std::string m_label { "main" };
};

TEST(WithWebviewOfflineTest, FailedLoadShowsThePageAndCancelledOneNothing)
{
    auto window = std::make_shared<ShowingWindow>();
    with_webview_offline(window, "A<b>", "https://h/app/graph?x=1&y=2");
    ASSERT_TRUE(window->handler);

    window->handler(14);
    EXPECT_TRUE(window->shown.empty());

    window->handler(12);
    window->handler(0);
    ASSERT_EQ(window->shown.size(), 2u);
    EXPECT_EQ(window->shown[0], offline_page_html("A<b>", 12, "https://h/app/graph?x=1&y=2"));
    EXPECT_EQ(window->shown[1], offline_page_html("A<b>", 0, "https://h/app/graph?x=1&y=2"));
}

TEST(WithWebviewOfflineTest, HandlerDoesNotKeepItsWindowAlive)
{
    auto window = std::make_shared<ShowingWindow>();
    with_webview_offline(window, "T", "https://h/");
    std::weak_ptr<ShowingWindow> weak = window;
    auto handler = window->handler;
    window.reset();
    EXPECT_TRUE(weak.expired());
    handler(12); // the window is gone: nothing happens
}

} // namespace
} // namespace tavik::shell

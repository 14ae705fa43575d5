// The page-command channel in the real window: access check, dispatcher,
// the layer's own commands and events.
#include <gtest/gtest.h>

#include "tests/e2e/harness.h"

namespace tavik::e2e {
namespace {

using nlohmann::json;

bool kind(json const& r, std::string const& k) { return r.is_object() && r.value("kind", "") == k; }

// Page helper: runs invoke and reports {kind, value} or {kind, error}.
std::string const call_helper = R"JS(
function call(kind, cmd, args) {
  return window.__TAVIK_SHELL__.core.invoke(cmd, args).then(
    function (v) { return report({ kind: kind, value: v === undefined ? null : v }); },
    function (e) { return report({ kind: kind, error: e }); });
}
)JS";

json wait_kind(FakeService& service, std::string const& k)
{
    auto found = service.wait_report([&](json const& r) { return kind(r, k); });
    return found ? *found : json();
}

TEST(ChannelTest, PanelPageCallsSyncTaskAndLayerCommands)
{
    FakeService service;
    service.page("/app/graph", report_page(call_helper + R"JS(
      call('ready', 'tavik_app_ready', {});
      call('version', 'plugin:app|version');
      call('name', 'plugin:app|name');
      call('identifier', 'plugin:app|identifier');
      call('gate', 'tavik_gate_show', {});
      call('unknown_op', 'tavik_window_ctl', { op: 'Size' });
      call('close', 'plugin:window|close');
      call('set_title', 'plugin:window|set_title', { value: 'x' });
      call('upper', 'TTS_STOP', {});
      call('monitors', 'plugin:window|available_monitors');
      call('engine', 'plugin:app|framework_version');
      call('size', 'tavik_window_ctl', { op: 'size', width: 900, height: 700 }).then(function () {
        setTimeout(function () { call('inner', 'plugin:window|inner_size'); }, 500);
      });
    )JS"));
    Display display;
    Shell shell(display);

    EXPECT_EQ(wait_kind(service, "ready"), (json { { "kind", "ready" }, { "value", nullptr } })) << shell.err();
    EXPECT_EQ(wait_kind(service, "version")["value"], "1.0.0");
    EXPECT_EQ(wait_kind(service, "name")["value"], "Tavik-graph");
    EXPECT_EQ(wait_kind(service, "identifier")["value"], app_identifier());
    EXPECT_EQ(wait_kind(service, "gate"), (json { { "kind", "gate" }, { "value", nullptr } }));
    EXPECT_EQ(wait_kind(service, "unknown_op")["error"], "tavik_window_ctl: unknown op");
    EXPECT_EQ(wait_kind(service, "close")["error"], "Command plugin:window|close not allowed by ACL");
    EXPECT_EQ(wait_kind(service, "set_title")["error"], "Command plugin:window|set_title not allowed by ACL");
    EXPECT_EQ(wait_kind(service, "upper")["error"], "Command TTS_STOP not allowed by ACL");
    auto monitors = wait_kind(service, "monitors")["value"];
    ASSERT_EQ(monitors.size(), 1u) << monitors.dump();
    EXPECT_EQ(monitors[0]["size"], (json { { "width", 1600 }, { "height", 1000 } }));
    EXPECT_TRUE(wait_kind(service, "engine")["value"].get<std::string>().starts_with("2."));
    EXPECT_EQ(wait_kind(service, "size")["value"], nullptr);
    auto inner = wait_kind(service, "inner");
    EXPECT_EQ(inner["value"], (json { { "width", 900 }, { "height", 700 } })) << inner.dump();
}

TEST(ChannelTest, MessagesWithoutTheKeyAreRefused)
{
    FakeService service;
    service.page("/frame", report_page(R"JS(
      var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tavik;
      report({ kind: 'frame', api: typeof window.__TAVIK_SHELL__, handler: typeof h });
      if (h) h.postMessage({ cmd: 'tavik_app_ready', args: {} }).then(
        function (r) { report({ kind: 'frame_post', reply: r }); },
        function (e) { report({ kind: 'frame_post', error: String(e) }); });
    )JS"));
    service.page("/app/graph", report_page(R"JS(
      window.webkit.messageHandlers.tavik.postMessage({ cmd: 'tavik_app_ready', args: {} }).then(
        function (r) { report({ kind: 'keyless', reply: JSON.parse(r) }); });
      window.webkit.messageHandlers.tavik.postMessage({ key: 'guess', cmd: 'tavik_app_ready', args: {} }).then(
        function (r) { report({ kind: 'wrong_key', reply: JSON.parse(r) }); });
      var f = document.createElement('iframe');
      f.src = 'https://)JS" + sibling_host() + R"JS(/frame';
      document.body.appendChild(f);
    )JS"));
    Display display;
    Shell shell(display);

    for (auto const* k : { "keyless", "wrong_key" }) {
        auto reply = wait_kind(service, k)["reply"];
        EXPECT_EQ(reply["ok"], false) << k;
        EXPECT_EQ(reply["error"], "message refused: no valid channel key") << k;
    }
    auto frame = wait_kind(service, "frame");
    EXPECT_EQ(frame["api"], "undefined");
    if (frame["handler"] == "object") {
        auto post = wait_kind(service, "frame_post");
        ASSERT_TRUE(post.contains("reply")) << post.dump();
        EXPECT_EQ(json::parse(post["reply"].get<std::string>())["ok"], false);
    }
}

TEST(ChannelTest, PlainHttpPageOfTheServiceHostIsRefused)
{
    FakeService service;
    service.page("/app/graph", report_page("location = 'http://" + service_host() + "/plain';"));
    service.page("/plain", report_page(call_helper + "call('plain', 'tavik_app_ready', {});"));
    Display display;
    Shell shell(display);
    EXPECT_EQ(wait_kind(service, "plain")["error"], "Command tavik_app_ready not allowed by ACL") << shell.err();
}

TEST(ChannelTest, FurtherWindowsByLabelAndEventsBetweenWindows)
{
    FakeService service;
    service.page("/app/graph", report_page(call_helper + R"JS(
      window.__TAVIK_SHELL__.event.listen('tavik://probe', function (e) {
        report({ kind: 'event', payload: e.payload });
      }).then(function () {
        call('open_game', 'tavik_open_window', { url: location.origin + '/app/game' });
        call('open_battle', 'tavik_open_window', { url: location.origin + '/app/battle', label: 'tavik-battle-1' });
      });
    )JS"));
    service.page("/app/game", report_page(call_helper + "call('game', 'tts_stop', {});"));
    service.page("/app/battle", report_page(call_helper + R"JS(
      call('battle_ready', 'tavik_app_ready', {});
      call('battle_emit', 'plugin:event|emit', { event: 'tavik://probe', payload: { from: 'battle' } });
    )JS"));
    Display display;
    Shell shell(display);

    EXPECT_EQ(wait_kind(service, "open_game")["value"], nullptr) << shell.err();
    EXPECT_EQ(wait_kind(service, "game")["error"], "Command tts_stop not allowed by ACL");
    EXPECT_EQ(wait_kind(service, "battle_ready")["error"], "ready: not the application's own page");
    EXPECT_EQ(wait_kind(service, "event")["payload"], (json { { "from", "battle" } }));
    // Further windows carry the default title and the default icon too.
    auto icon = display.window_property("\u062a\u0627\u0648\u06cc\u06a9", "_NET_WM_ICON");
    EXPECT_NE(icon.find("Icon (16 x 16)"), std::string::npos) << icon.substr(0, 200);
}

// A page that has asked for a new address is still judged by its own until
// the new document is committed.
TEST(ChannelTest, PendingNavigationDoesNotLendItsAddressToTheCaller)
{
    FakeService service;
    service.page("/app/graph", report_page("location = 'https://other.example/foreign';"));
    service.page("/foreign", report_page(call_helper + R"JS(
      report({ kind: 'foreign' }).then(function () {
        location = 'https://)JS" + service_host() + R"JS(/app/slow';
        // Called while the new address is being fetched; a beacon outlives the
        // document, whatever the navigation does to fetches.
        setTimeout(function () {
          window.__TAVIK_SHELL__.core.invoke('tavik_app_ready', {}).then(
            function (v) { navigator.sendBeacon('/report', JSON.stringify({ kind: 'foreign_ready', value: v })); },
            function (e) { navigator.sendBeacon('/report', JSON.stringify({ kind: 'foreign_ready', error: e })); });
        }, 1000);
      });
    )JS"));
    service.route("/app/slow", [](Request const&, int&, std::string& body, std::string&) {
        std::this_thread::sleep_for(3s);
        body = "<!doctype html><p>slow</p>";
    });
    Display display;
    Shell shell(display);
    ASSERT_FALSE(wait_kind(service, "foreign").is_null()) << shell.err();
    EXPECT_EQ(wait_kind(service, "foreign_ready")["error"], "Command tavik_app_ready not allowed by ACL")
        << shell.err();
}

TEST(ChannelTest, SecondInstanceOpensOnTheParsedAddress)
{
    FakeService service;
    std::string upper;
    for (char ch : service_host())
        upper += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    service.page("/app/graph", report_page(call_helper + "call('second', 'tavik_open_app_window', { url: 'HTTPS://"
        + upper + ":8443/app/second' });"));
    service.page("/app/second", report_page("report({ kind: 'second_page', href: location.href, panel: window.__KX_PANEL_URL });"));
    Display display;
    Shell shell(display);

    EXPECT_EQ(wait_kind(service, "second")["value"], nullptr) << shell.err();
    auto second = wait_kind(service, "second_page");
    std::string expected = "https://" + service_host() + ":8443/app/second";
    EXPECT_EQ(second["href"], expected);
    EXPECT_EQ(second["panel"], expected);
}

TEST(ChannelTest, ClosingTheLastWindowEndsTheProcessWithZero)
{
    FakeService service;
    service.page("/app/graph", report_page(call_helper + "call('close', 'tavik_window_ctl', { op: 'close' });"));
    Display display;
    Shell shell(display);
    auto code = shell.wait(20s);
    ASSERT_TRUE(code) << shell.err();
    EXPECT_EQ(*code, 0) << shell.err();
}

} // namespace
} // namespace tavik::e2e

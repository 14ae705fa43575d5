// The page-command channel in the real window: access check, dispatcher,
// the layer's own commands and events.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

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

// What a frame has of the channel: its own page API and message handler,
// and what it gets calling the top page's API.
std::string const frame_probe = R"JS(
  var own = typeof window.__TAVIK_SHELL__;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers ? typeof handlers.tavik : 'none';
  var viaTop;
  try { viaTop = parent.__TAVIK_SHELL__.core.invoke('tavik_app_ready', {}); } catch (e) { viaTop = null; report({ kind: KIND, own: own, handler: handler, top: 'blocked' }); }
  if (viaTop) viaTop.then(
    function (v) { report({ kind: KIND, own: own, handler: handler, top: v === undefined ? 'undefined' : v }); },
    function (e) { report({ kind: KIND, own: own, handler: handler, top: 'rejected: ' + e }); });
)JS";

// Only the top document has a way to native code: a sub-frame, foreign or of
// the panel's own origin, has neither the page API nor a message handler, and
// a foreign one cannot reach the top page's API either. A same-origin frame
// can script its parent in any case; through the parent's API it acts as the
// parent's document.
TEST(ChannelTest, SubFramesHaveNoWayToNativeCode)
{
    FakeService service;
    service.page("/frame/foreign", report_page("var KIND = 'foreign';" + frame_probe));
    service.page("/frame/same", report_page("var KIND = 'same';" + frame_probe));
    service.page("/app/graph", report_page(call_helper + R"JS(
      call('top', 'tavik_app_ready', {});
      var handlers = window.webkit && window.webkit.messageHandlers;
      report({ kind: 'top_handler', handler: handlers ? typeof handlers.tavik : 'none' });
      for (var src of ['https://other.example/frame/foreign', '/frame/same']) {
        var f = document.createElement('iframe');
        f.src = src;
        document.body.appendChild(f);
      }
    )JS"));
    Display display;
    Shell shell(display);

    EXPECT_EQ(wait_kind(service, "top")["value"], nullptr) << shell.err();
    EXPECT_EQ(wait_kind(service, "top_handler")["handler"], "none");
    auto foreign = wait_kind(service, "foreign");
    EXPECT_EQ(foreign, (json { { "kind", "foreign" }, { "own", "undefined" }, { "handler", "none" }, { "top", "blocked" } }))
        << foreign.dump();
    auto same = wait_kind(service, "same");
    EXPECT_EQ(same, (json { { "kind", "same" }, { "own", "undefined" }, { "handler", "none" }, { "top", nullptr } }))
        << same.dump();
}

// A foreign page the panel navigates to gets a page API of its own, judged
// by its own address; and back on the panel, a frame of it has nothing.
TEST(ChannelTest, ForeignTopPageIsJudgedByItsOwnAddress)
{
    FakeService service;
    service.page("/app/graph", report_page(call_helper + R"JS(
      if (location.hash === '#back') {
        var f = document.createElement('iframe');
        f.src = 'https://other.example/frame/foreign';
        document.body.appendChild(f);
      } else {
        call('panel', 'tavik_app_ready', {}).then(function () { location = 'https://other.example/foreign'; });
      }
    )JS"));
    service.page("/foreign", report_page(call_helper + R"JS(
      Promise.all([call('foreign_ready', 'tavik_app_ready', {}), call('foreign_begin', 'tavik_update_begin', { filename: 'x.AppImage' }),
                   call('foreign_id', 'plugin:app|identifier')]).then(function () {
        location = 'https://)JS" + service_host() + R"JS(/app/graph#back';
      });
    )JS"));
    service.page("/frame/foreign", report_page("var KIND = 'frame';" + frame_probe));
    Display display;
    Shell shell(display);

    EXPECT_EQ(wait_kind(service, "panel")["value"], nullptr) << shell.err();
    for (auto const& [k, cmd] : { std::pair { "foreign_ready", "tavik_app_ready" }, std::pair { "foreign_begin", "tavik_update_begin" },
             std::pair { "foreign_id", "plugin:app|identifier" } })
        EXPECT_EQ(wait_kind(service, k)["error"], std::string("Command ") + cmd + " not allowed by ACL") << k;
    auto frame = wait_kind(service, "frame");
    EXPECT_EQ(frame["own"], "undefined") << frame.dump();
    EXPECT_EQ(frame["top"], "blocked");
    EXPECT_FALSE(fs::exists(shell.home().parent_path() / "tmp" / "tavik-update"));
}

// The page API takes what it uses before page scripts run and looks nothing
// up on page objects afterwards: none of these traps fires while a call is
// made and answered, and every call still works.
TEST(ChannelTest, PageTrapsSeeNothingOfACall)
{
    FakeService service;
    service.page("/app/graph", report_page(R"JS(
      var post = fetch.bind(window), stringify = JSON.stringify, invoke = window.__TAVIK_SHELL__.core.invoke;
      function send(o) { return post('/report', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: stringify(o) }); }
      var hits = [];
      function trap(name) { return function () { hits[hits.length] = name; }; }
      function accessor(target, key) {
        var saved = Object.getOwnPropertyDescriptor(target, key);
        Object.defineProperty(target, key, { get: trap('get ' + key), set: trap('set ' + key), configurable: true });
        return function () { if (saved) Object.defineProperty(target, key, saved); else delete target[key]; };
      }
      function replace(target, key) {
        var saved = target[key];
        target[key] = trap(key);
        return function () { target[key] = saved; };
      }
      var traps = {
        object_key: function () { return accessor(Object.prototype, 'key'); },
        object_cmd: function () { return accessor(Object.prototype, 'cmd'); },
        object_args: function () { return accessor(Object.prototype, 'args'); },
        object_raw: function () { return accessor(Object.prototype, 'raw'); },
        object_then: function () { return accessor(Object.prototype, 'then'); },
        json_stringify: function () { return replace(JSON, 'stringify'); },
        json_parse: function () { return replace(JSON, 'parse'); },
        array_push: function () { return replace(Array.prototype, 'push'); },
        array_map: function () { return replace(Array.prototype, 'map'); },
        array_join: function () { return replace(Array.prototype, 'join'); },
        promise_then: function () { return replace(Promise.prototype, 'then'); },
        is_view: function () { return replace(ArrayBuffer, 'isView'); },
        function_call: function () { return replace(Function.prototype, 'call'); },
        function_apply: function () { return replace(Function.prototype, 'apply'); },
        function_bind: function () { return replace(Function.prototype, 'bind'); },
        object_keys: function () { return replace(Object, 'keys'); },
        object_entries: function () { return replace(Object, 'entries'); },
      };
      var replaced = false;
      try { window.__TAVIK_SHELL__ = {}; } catch (e) {}
      try { window.__TAVIK_SHELL__.core.invoke = function () {}; } catch (e) {}
      try { delete window.__TAVIK_SHELL__; } catch (e) {}
      replaced = window.__TAVIK_SHELL__.core.invoke !== invoke;
      (async function () {
        var results = {};
        for (var name of Object.keys(traps)) {
          hits = [];
          var restore = traps[name]();
          var value, error;
          try { value = await invoke('plugin:app|identifier', { list: [1, 2], nested: { a: 'b' } }); } catch (e) { error = String(e); }
          var bytes;
          try { bytes = await invoke('tavik_update_chunk', new Uint8Array([1, 2, 3])); } catch (e) { bytes = String(e); }
          restore();
          results[name] = { hits: hits.slice(), value: value, error: error, bytes: bytes };
        }
        send({ kind: 'traps', replaced: replaced, results: results });
      })();
    )JS"));
    Display display;
    Shell shell(display);

    auto traps = wait_kind(service, "traps");
    ASSERT_TRUE(traps.is_object()) << shell.err();
    EXPECT_EQ(traps["replaced"], false);
    ASSERT_EQ(traps["results"].size(), 17u) << traps.dump();
    for (auto const& [name, result] : traps["results"].items()) {
        SCOPED_TRACE(name);
        EXPECT_EQ(result["hits"], json::array());
        EXPECT_EQ(result["value"], app_identifier()) << result.dump();
        // A bytes body reaches the command, which wants the key `data`.
        EXPECT_NE(result["bytes"].get<std::string>().find("bytes payload"), std::string::npos) << result.dump();
    }
}

std::uint64_t rss_kib(int pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:"))
            return std::stoull(line.substr(6));
    }
    return 0;
}

std::uint64_t cpu_ticks(int pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    std::uint64_t ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14 || i == 15)
            ticks += std::stoull(field);
    }
    return ticks;
}

// Arguments past a limit are refused with its text where the page made them,
// before anything reaches the UI process, whose memory and CPU stay flat;
// the page's promise always settles.
TEST(ChannelTest, HugeAndDeepArgumentsAreRefusedInThePagesOwnProcess)
{
    FakeService service;
    service.page("/app/graph", report_page(call_helper + R"JS(
      report({ kind: 'loaded' }).then(function () { setTimeout(function () {
        var sparse = []; sparse.length = 4294967295;
        var deep = 0; for (var i = 0; i < 100000; ++i) deep = [deep];
        var big = 'A'.repeat(64 * 1024 * 1024);
        call('sparse', 'tavik_update_chunk', { data: sparse })
          .then(function () { return call('big', 'tavik_update_chunk', { data: big }); })
          .then(function () { return call('deep', 'tavik_update_chunk', { data: deep }); })
          .then(function () { return call('after', 'tavik_app_ready', {}); });
      }, 1000); });
    )JS"));
    Display display;
    Shell shell(display);

    ASSERT_FALSE(wait_kind(service, "loaded").is_null()) << shell.err();
    auto before = rss_kib(shell.pid());
    auto ticks = cpu_ticks(shell.pid());
    EXPECT_EQ(wait_kind(service, "sparse")["error"], "message refused: an array longer than 1048576 elements");
    EXPECT_EQ(wait_kind(service, "big")["error"], "message refused: arguments larger than 33554432 bytes");
    EXPECT_EQ(wait_kind(service, "deep")["error"], "message refused: arguments nested deeper than 128 levels");
    EXPECT_EQ(wait_kind(service, "after")["value"], nullptr);
    auto after = rss_kib(shell.pid());
    EXPECT_LT(after, before + 20 * 1024) << before << " KiB before, " << after << " KiB after";
    // Under half a second of the UI process's CPU (ticks are 10 ms).
    EXPECT_LT(cpu_ticks(shell.pid()) - ticks, 50u);
}

// Every call gets exactly one answer, however many are in flight.
TEST(ChannelTest, AThousandConcurrentCallsGetAThousandAnswers)
{
    FakeService service;
    service.page("/app/graph", report_page(R"JS(
      var invoke = window.__TAVIK_SHELL__.core.invoke;
      var kinds = [['tavik_app_ready', {}, null], ['plugin:app|version', {}, '1.0.0'], ['TTS_STOP', {}, 'Command TTS_STOP not allowed by ACL'],
                   ['tavik_window_ctl', { op: 'nope' }, 'tavik_window_ctl: unknown op'], ['ovra_devtools', {}, 'Command ovra_devtools not found']];
      var calls = [];
      for (var i = 0; i < 1000; ++i) {
        var k = kinds[i % kinds.length];
        calls.push(invoke(k[0], k[1]).then(function (v) { return v === undefined ? null : v; }, function (e) { return e; }));
      }
      Promise.all(calls).then(function (answers) {
        var wrong = 0;
        for (var j = 0; j < answers.length; ++j) if (answers[j] !== kinds[j % kinds.length][2]) ++wrong;
        report({ kind: 'all', count: answers.length, wrong: wrong });
      });
    )JS"));
    Display display;
    Shell shell(display);
    auto all = wait_kind(service, "all");
    EXPECT_EQ(all, (json { { "kind", "all" }, { "count", 1000 }, { "wrong", 0 } })) << shell.err();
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

// Windows as the user and the window manager see them: the main window at
// start, the window operations, and further windows.
#include <algorithm>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "tests/e2e/harness.h"

namespace tavik::e2e {
namespace {

using nlohmann::json;

bool kind(json const& r, std::string const& k) { return r.is_object() && r.value("kind", "") == k; }

json wait_kind(FakeService& service, std::string const& k)
{
    auto found = service.wait_report([&](json const& r) { return kind(r, k); });
    return found ? *found : json();
}

// Page helpers: `call` reports {kind, value} or {kind, error}; `ask` answers
// the value or the error text.
std::string const call_helper = R"JS(
function ask(cmd, args) {
  return window.__TAVIK_SHELL__.core.invoke(cmd, args).then(function (v) { return v === undefined ? null : v; },
    function (e) { return { error: e }; });
}
function call(kind, cmd, args) {
  return ask(cmd, args).then(function (v) {
    return report(v && v.error !== undefined ? { kind: kind, error: v.error } : { kind: kind, value: v });
  });
}
)JS";

// Polls an X property until `pred` holds; answers the last text seen.
std::string wait_property(Display const& display, std::string const& title, std::string const& property,
    std::function<bool(std::string const&)> const& pred)
{
    std::string seen;
    for (int i = 0; i < 100; ++i) {
        seen = display.window_property(title, property);
        if (pred(seen))
            break;
        std::this_thread::sleep_for(50ms);
    }
    return seen;
}

bool has(std::string const& text, std::string const& part) { return text.find(part) != std::string::npos; }

TEST(MainWindowTest, OpensMaximizedOnce1280By800WithItsMinimumAndThePersianTitle)
{
    FakeService service;
    service.page("/app/graph", report_page(call_helper + R"JS(
      (async function () {
        var max = await ask('plugin:window|is_maximized');
        await ask('plugin:window|internal_toggle_maximize');
        await new Promise(function (r) { setTimeout(r, 700); });
        report({ kind: 'start', maximized: max, title: await ask('plugin:window|title'),
                 restored: await ask('plugin:window|is_maximized'), inner: await ask('plugin:window|inner_size') });
      })();
    )JS"));
    Display display;
    Shell shell(display, {}, persian_locale());

    auto start = wait_kind(service, "start");
    ASSERT_FALSE(start.is_null()) << shell.err();
    EXPECT_EQ(start["maximized"], true);
    EXPECT_EQ(start["title"], persian_title());
    // The size it has when not maximised.
    EXPECT_EQ(start["restored"], false);
    EXPECT_EQ(start["inner"], (json { { "width", 1280 }, { "height", 800 } }));

    auto hints = display.window_property(persian_title(), "WM_NORMAL_HINTS");
    EXPECT_TRUE(has(hints, "program specified minimum size: 480 by 360")) << hints;
    display.screenshot("main-window-persian.png");

    std::string const line = "[tavik-signin] start: off";
    auto err = shell.err();
    auto first = err.find(line);
    ASSERT_NE(first, std::string::npos) << err;
    EXPECT_EQ(err.find(line, first + 1), std::string::npos) << err;
}

// Lets the page go on to step n once the test has looked at step n - 1.
class Steps {
public:
    explicit Steps(FakeService& service)
    {
        service.route("/next", [this](Request const& r, int&, std::string& body, std::string&) {
            int n = std::stoi(r.path.substr(r.path.find("n=") + 2));
            std::unique_lock lock(m_mutex);
            m_changed.wait_for(lock, 60s, [&] { return m_released >= n; });
            body = "go";
        });
    }
    void release(int n)
    {
        std::lock_guard lock(m_mutex);
        m_released = n;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_released { 0 };
};

TEST(WindowOpsTest, WindowManagerSeesEachOperation)
{
    FakeService service;
    Steps steps(service);
    // Each step: the operation, a report of what the window says of itself,
    // then a wait until the test has looked at the window manager's view.
    service.page("/app/graph", report_page(call_helper + R"JS(
      var ops = [
        ['toggle', 'plugin:window|internal_toggle_maximize', {}],
        ['maximize', 'tavik_window_ctl', { op: 'maximize' }],
        ['fullscreen', 'tavik_window_ctl', { op: 'fullscreen' }],
        ['size', 'tavik_window_ctl', { op: 'size', width: 1000, height: 600 }],
        ['frameless', 'tavik_window_ctl', { op: 'frameless' }],
        ['framed', 'tavik_window_ctl', { op: 'framed' }],
        ['minimized', null],
        ['front', 'tavik_window_ctl', { op: 'front' }],
      ];
      (async function () {
        for (var i = 0; i < ops.length; ++i) {
          var value = ops[i][1] ? await ask(ops[i][1], ops[i][2]) : null;
          await new Promise(function (r) { setTimeout(r, 500); });
          await report({ kind: 'step', n: i, op: ops[i][0], value: value,
            maximized: await ask('plugin:window|is_maximized'), fullscreen: await ask('plugin:window|is_fullscreen'),
            decorated: await ask('plugin:window|is_decorated'), minimized: await ask('plugin:window|is_minimized'),
            inner: await ask('plugin:window|inner_size') });
          await fetch('/next?n=' + (i + 1));
        }
      })();
    )JS"));
    Display display;
    Shell shell(display);

    std::string const title = "Graph Database";
    auto state = [&](std::function<bool(std::string const&)> const& pred) {
        return wait_property(display, title, "_NET_WM_STATE", pred);
    };
    auto maximized = [](std::string const& s) {
        return has(s, "_NET_WM_STATE_MAXIMIZED_VERT") && has(s, "_NET_WM_STATE_MAXIMIZED_HORZ");
    };
    auto step = [&](int n) {
        auto r = service.wait_report([&](json const& j) { return kind(j, "step") && j["n"] == n; });
        return r ? *r : json();
    };

    ASSERT_TRUE(maximized(state(maximized))) << shell.err() << "openbox: " << display.window_manager_state();

    auto toggled = step(0);
    ASSERT_FALSE(toggled.is_null()) << shell.err();
    EXPECT_EQ(toggled["value"], nullptr);
    EXPECT_EQ(toggled["maximized"], false);
    EXPECT_FALSE(maximized(state([&](auto const& s) { return !maximized(s); })));
    steps.release(1);

    EXPECT_EQ(step(1)["maximized"], true);
    EXPECT_TRUE(maximized(state(maximized)));
    steps.release(2);

    EXPECT_EQ(step(2)["fullscreen"], true);
    EXPECT_TRUE(has(state([](auto const& s) { return has(s, "_NET_WM_STATE_FULLSCREEN"); }),
        "_NET_WM_STATE_FULLSCREEN"));
    display.screenshot("window-fullscreen.png");
    steps.release(3);

    // "size" is the way back from fullscreen and maximised.
    auto sized = step(3);
    EXPECT_EQ(sized["fullscreen"], false);
    EXPECT_EQ(sized["maximized"], false);
    EXPECT_EQ(sized["inner"], (json { { "width", 1000 }, { "height", 600 } }));
    auto normal = state([&](auto const& s) { return !has(s, "FULLSCREEN") && !maximized(s); });
    EXPECT_FALSE(has(normal, "FULLSCREEN")) << normal;
    EXPECT_FALSE(maximized(normal)) << normal;
    steps.release(4);

    // Decorations off and on, as the Motif hints tell the window manager:
    // flags 0x2 (decorations given), functions, decorations.
    EXPECT_EQ(step(4)["decorated"], false);
    auto const frameless_hint = "= 0x2, 0x0, 0x0,";
    auto frameless = wait_property(display, title, "_MOTIF_WM_HINTS", [&](auto const& s) { return has(s, frameless_hint); });
    EXPECT_TRUE(has(frameless, frameless_hint)) << frameless;
    steps.release(5);
    EXPECT_EQ(step(5)["decorated"], true);
    auto framed = wait_property(display, title, "_MOTIF_WM_HINTS", [&](auto const& s) { return !has(s, frameless_hint); });
    EXPECT_FALSE(has(framed, frameless_hint)) << framed;

    // The user minimises the window; "front" brings it back and focuses it.
    ASSERT_TRUE(display.iconify(title));
    EXPECT_TRUE(has(state([](auto const& s) { return has(s, "_NET_WM_STATE_HIDDEN"); }), "_NET_WM_STATE_HIDDEN"));
    steps.release(6);
    EXPECT_EQ(step(6)["minimized"], true);
    steps.release(7);
    auto front = step(7);
    EXPECT_EQ(front["value"], nullptr);
    EXPECT_EQ(front["minimized"], false);
    EXPECT_FALSE(has(state([](auto const& s) { return !has(s, "_NET_WM_STATE_HIDDEN"); }), "_NET_WM_STATE_HIDDEN"));
    bool active = false;
    for (int i = 0; i < 100 && !active; ++i, std::this_thread::sleep_for(50ms))
        active = display.is_active(title);
    EXPECT_TRUE(active);
    steps.release(8);
}

TEST(FurtherWindowTest, SizeTitleGlobalsSameLabelTwiceAndProgressEvent)
{
    FakeService service;
    service.page("/app/graph", report_page(call_helper + R"JS(
      var shell = window.__TAVIK_SHELL__;
      var origin = location.origin;
      shell.event.listen('tavik://listening', function () {
        ask('tavik_update_begin', { filename: 'setup.deb', total: 8 }).then(function () {
          return ask('tavik_update_chunk', { data: 'QUJDRA==' });
        });
      }).then(function () {
        call('open_game', 'tavik_open_window', { url: origin + '/app/game', width: 300, height: 200 });
        call('open_small', 'tavik_open_window',
          { url: origin + '/app/battle?w=small', label: 'tavik-battle-small', title: '', width: 300, height: 200 });
        call('open_default', 'tavik_open_window', { url: origin + '/app/battle?w=default', label: 'tavik-battle-default' });
        // Two opens of one label at the same time.
        Promise.all([ask('tavik_open_window', { url: origin + '/app/battle?w=twin', label: 'tavik-battle-twin' }),
                     ask('tavik_open_window', { url: origin + '/app/battle?w=twin', label: 'tavik-battle-twin' })])
          .then(function (both) {
            setTimeout(function () {
              ask('plugin:window|get_all_windows').then(function (labels) {
                report({ kind: 'twins', both: both, labels: labels });
              });
            }, 1500);
          });
      });
    )JS"));
    service.page("/app/game", report_page(R"JS(
      report({ kind: 'game', panel: window.__KX_PANEL_URL, lang: typeof window.__KX_BOOT_LANG,
               desktop: window.__TAVIK_DESKTOP__ === true, bridge: window.__TAVIK_DESKTOP_BRIDGE_INSTALLED__ === true,
               guard: window.__KX_SCOPE_GUARD__ === true, target: typeof window.__kxScopeTarget });
    )JS"));
    service.page("/app/battle", report_page(call_helper + R"JS(
      var w = new URLSearchParams(location.search).get('w');
      (async function () {
        await new Promise(function (r) { setTimeout(r, 500); });
        report({ kind: 'battle', w: w, title: await ask('plugin:window|title'),
                 inner: await ask('plugin:window|inner_size') });
        if (w !== 'small') return;
        var shell = window.__TAVIK_SHELL__;
        await shell.event.listen('tavik://update-progress', function (e) { report({ kind: 'progress', payload: e.payload }); });
        await ask('plugin:event|emit', { event: 'tavik://listening', payload: null });
      })();
    )JS"));
    Display display;
    Shell shell(display);

    auto game = wait_kind(service, "game");
    ASSERT_FALSE(game.is_null()) << shell.err();
    // A further window's init script: the panel address, no boot language,
    // the bridge and the scope guard.
    EXPECT_EQ(game["panel"], panel_url());
    EXPECT_EQ(game["lang"], "undefined");
    EXPECT_EQ(game["desktop"], true);
    EXPECT_EQ(game["bridge"], true);
    EXPECT_EQ(game["guard"], true);
    EXPECT_EQ(game["target"], "function");
    EXPECT_EQ(wait_kind(service, "open_game")["value"], nullptr);

    // The default label's window has the default title and, unlike the main
    // window, no minimum size.
    std::string const default_title = "\u062a\u0627\u0648\u06cc\u06a9";
    auto game_hints = wait_property(display, default_title, "WM_NORMAL_HINTS", [](auto const& s) { return !s.empty(); });
    EXPECT_TRUE(has(game_hints, "program specified minimum size: 0 by 0")) << game_hints;

    auto battle = [&](std::string const& w) {
        auto r = service.wait_report([&](json const& j) { return kind(j, "battle") && j["w"] == w; });
        return r ? *r : json();
    };
    auto small = battle("small");
    EXPECT_EQ(small["title"], "");
    EXPECT_EQ(small["inner"], (json { { "width", 480 }, { "height", 360 } }));
    auto defaults = battle("default");
    EXPECT_EQ(defaults["title"], default_title);
    EXPECT_EQ(defaults["inner"], (json { { "width", 1280 }, { "height", 800 } }));

    // One window for the label: the later call either brought it forward or
    // failed with the layer's text; neither hangs.
    auto twins = wait_kind(service, "twins");
    ASSERT_FALSE(twins.is_null()) << shell.err();
    auto labels = twins["labels"];
    EXPECT_EQ(std::count(labels.begin(), labels.end(), json("tavik-battle-twin")), 1) << labels.dump();
    EXPECT_EQ(std::count(labels.begin(), labels.end(), json("tavik-game")), 1) << labels.dump();
    auto both = twins["both"];
    ASSERT_EQ(both.size(), 2u);
    EXPECT_TRUE(both[0].is_null() || both[1].is_null()) << both.dump();
    for (auto const& outcome : both)
        EXPECT_TRUE(outcome.is_null() || outcome.contains("error")) << both.dump();
    EXPECT_FALSE(battle("twin").is_null());
    std::this_thread::sleep_for(1s);
    auto reports = service.reports();
    EXPECT_EQ(std::count_if(reports.begin(), reports.end(), [](json const& r) { return kind(r, "battle") && r["w"] == "twin"; }), 1);

    // The updater's progress reaches the further window's page.
    auto progress = wait_kind(service, "progress");
    EXPECT_EQ(progress["payload"], (json { { "received", 4 }, { "total", 8 }, { "percent", 50 } })) << shell.err();
    display.screenshot("further-windows.png");
}

} // namespace
} // namespace tavik::e2e

// The "size" window operation and the size of a further window, measured
// on the X server: where the window lands and how many pixels it gets.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/e2e/harness.h"

namespace tavik::e2e {
namespace {

using nlohmann::json;

struct Rect {
    long x { 0 }, y { 0 }, width { 0 }, height { 0 };
};

// The numbers after the '=' of an xprop line.
std::vector<long> cardinals(std::string const& line)
{
    std::vector<long> values;
    auto at = line.find('=');
    if (at == std::string::npos)
        return values;
    std::istringstream in(line.substr(at + 1));
    for (std::string item; std::getline(in, item, ',');)
        values.push_back(std::stol(item));
    return values;
}

// The client area of the window, on the screen.
Rect client_rect(Display const& display, std::string const& id)
{
    auto info = display.x_query({ "xwininfo", "-id", id });
    auto field = [&](std::string const& name) {
        auto at = info.find(name + ":");
        return at == std::string::npos ? -1 : std::stol(info.substr(at + name.size() + 1));
    };
    return { field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height") };
}

// The window with its frame, on the screen.
Rect frame_rect(Display const& display, std::string const& id)
{
    auto client = client_rect(display, id);
    auto extents = cardinals(display.x_query({ "xprop", "-id", id, "_NET_FRAME_EXTENTS" }));
    if (extents.size() != 4)
        return {};
    long left = extents[0], right = extents[1], top = extents[2], bottom = extents[3];
    return { client.x - left, client.y - top, client.width + left + right, client.height + top + bottom };
}

Rect work_area(Display const& display)
{
    auto area = cardinals(display.x_query({ "xprop", "-root", "_NET_WORKAREA" }));
    if (area.size() < 4)
        return {};
    return { area[0], area[1], area[2], area[3] };
}

bool kind(json const& r, std::string const& k) { return r.is_object() && r.value("kind", "") == k; }

// Measures until `good` holds or `timeout` has passed, for a window manager
// that takes its time; answers the last measurement.
template<typename Measure, typename Good>
auto settle(Measure measure, Good good, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    auto seen = measure();
    while (!good(seen) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
        seen = measure();
    }
    return seen;
}

std::string errors(FakeService& service)
{
    std::string text;
    for (auto const& r : service.reports())
        text += kind(r, "error") ? r.dump() + "\n" : "";
    return text;
}

TEST(WindowSizeTest, SizeCentresTheSizeAskedForOnTheWorkArea)
{
    // From maximised, then from one size to another; each report comes a
    // while after its operation, and the next operation 3 s after that.
    FakeService service;
    service.page("/app/graph", report_page(R"JS(
      var shell = window.__TAVIK_SHELL__;
      function size(w, h, name) {
        return shell.core.invoke('tavik_window_ctl', { op: 'size', width: w, height: h })
          .then(function () { return new Promise(function (r) { setTimeout(r, 1500); }); })
          .then(function () { return report({ kind: name }); })
          .then(function () { return new Promise(function (r) { setTimeout(r, 3000); }); });
      }
      size(900, 700, 'first').then(function () { return size(1200, 500, 'second'); })
        .catch(function (e) { report({ kind: 'error', error: String(e) }); });
    )JS"));
    Display display;
    Shell shell(display);

    // From maximised, the window manager places the move by the frame the
    // window still has then, which lacks its borders: good to a border's
    // width there.
    for (auto [name, width, height, slack] :
        { std::tuple { "first", 900L, 700L, 4L }, std::tuple { "second", 1200L, 500L, 1L } }) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(service.wait_report([&](json const& r) { return kind(r, name); })) << shell.err();
        auto area = work_area(display);
        ASSERT_GT(area.width, 0);
        auto id = display.wait_client_window("Graph Database");
        ASSERT_FALSE(id.empty());
        auto off_centre = [&](Rect const& frame) {
            auto x = area.x + (area.width - frame.width) / 2;
            auto y = area.y + (area.height - frame.height) / 2;
            return std::max(std::labs(frame.x - x), std::labs(frame.y - y));
        };
        auto frame = settle([&] { return frame_rect(display, id); },
            [&](Rect const& f) { return off_centre(f) <= slack; }, 2500ms);
        EXPECT_LE(off_centre(frame), slack) << "frame at " << frame.x << "," << frame.y;
        auto client = client_rect(display, id);
        EXPECT_EQ(client.width, width);
        EXPECT_EQ(client.height, height);
        display.screenshot(std::string("window-size-") + name + ".png");
    }
    EXPECT_EQ(errors(service), "");
}

TEST(WindowSizeTest, FractionalSizesRoundForFurtherWindowsAndForSize)
{
    FakeService service;
    service.page("/app/graph", report_page(R"JS(
      window.__TAVIK_SHELL__.core.invoke('tavik_open_window', { url: location.origin + '/app/further',
          label: 'tavik-battle-1', title: 'Further', width: 900.6, height: 700.5 })
        .then(function () { report({ kind: 'opened' }); }, function (e) { report({ kind: 'error', error: String(e) }); });
    )JS"));
    service.page("/app/further", report_page(R"JS(
      setTimeout(function () {
        window.__TAVIK_SHELL__.core.invoke('tavik_window_ctl', { op: 'size', width: 1000.5, height: 600.4 })
          .then(function () { setTimeout(function () { report({ kind: 'sized' }); }, 1500); },
                function (e) { report({ kind: 'error', error: String(e) }); });
      }, 5000);
    )JS"));
    Display display;
    Shell shell(display);

    ASSERT_TRUE(service.wait_report([](json const& r) { return kind(r, "opened"); })) << shell.err() << errors(service);
    auto id = display.wait_client_window("Further");
    ASSERT_FALSE(id.empty());
    // Measured well before the page asks for "size", 5 s after it loaded.
    auto sized_to = [&](long width, long height) {
        return settle([&] { return client_rect(display, id); },
            [&](Rect const& r) { return r.width == width && r.height == height; }, 2s);
    };
    auto opened = sized_to(901, 701);
    EXPECT_EQ(opened.width, 901);
    EXPECT_EQ(opened.height, 701);

    ASSERT_TRUE(service.wait_report([](json const& r) { return kind(r, "sized"); })) << shell.err() << errors(service);
    auto sized = sized_to(1001, 600);
    EXPECT_EQ(sized.width, 1001);
    EXPECT_EQ(sized.height, 600);
}

} // namespace
} // namespace tavik::e2e

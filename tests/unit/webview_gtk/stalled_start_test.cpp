// When a view's load events show the engine's own restart of a load it dropped.
#include "platform/webview/gtk/stalled_start.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavik::webview::gtk {
namespace {

std::string const panel = "https://app.example/app/graph?run=1";
std::string const other = "https://app.example/other";

// One event each: 'd' policy decision, 'c' cancelled, 'f' other failure,
// 's' started, 'm' committed, 'e' finished; each with its address.
struct Event {
    char kind;
    std::string uri = panel;
};

struct Case {
    std::string name;
    std::vector<Event> events;
    std::vector<bool> restarts; // what each 's' answers, in order
};
void PrintTo(Case const& c, std::ostream* out) { *out << c.name; }

class StalledStartTest : public testing::TestWithParam<Case> { };

TEST_P(StalledStartTest, RestartsOnlyTheEnginesOwnRestart)
{
    StalledStartGuard guard;
    std::vector<bool> restarts;
    for (auto const& e : GetParam().events) {
        switch (e.kind) {
        case 'd': guard.navigation_decided(); break;
        case 'c': guard.failed(e.uri, true); break;
        case 'f': guard.failed(e.uri, false); break;
        case 's': restarts.push_back(guard.started(e.uri)); break;
        case 'm': guard.committed(); break;
        case 'e': guard.finished(); break;
        }
    }
    EXPECT_EQ(restarts, GetParam().restarts);
}

// The sequences as the engine reports them: a first load, and the stalled
// one (cancelled before it started, finished, started again unasked).
INSTANTIATE_TEST_SUITE_P(Sequences, StalledStartTest,
    testing::Values(
        Case { "first_load", { { 'd' }, { 's' }, { 'm' }, { 'e' } }, { false } },
        Case { "dropped_and_restarted_unasked", { { 'd' }, { 'c' }, { 'e' }, { 's' } }, { true } },
        // The restart the guard asked for goes through the policy and loads.
        Case { "recovered", { { 'd' }, { 'c' }, { 'e' }, { 's' }, { 'd' }, { 's' }, { 'm' }, { 'e' } },
            { true, false } },
        // A new navigation cancels the pending one: it asks the policy.
        Case { "replaced_by_a_new_navigation", { { 'd' }, { 'c' }, { 'e' }, { 'd', other }, { 's', other } },
            { false } },
        Case { "replaced_before_the_cancel_arrives",
            { { 'd' }, { 'd', other }, { 'c' }, { 'e' }, { 's', other } }, { false } },
        Case { "cancelled_after_it_started", { { 'd' }, { 's' }, { 'c' }, { 'e' }, { 's' } }, { false, false } },
        Case { "other_failure", { { 'd' }, { 'f' }, { 'e' }, { 's' } }, { false } },
        Case { "restart_of_another_address", { { 'd' }, { 'c' }, { 'e' }, { 's', other } }, { false } },
        // Once until a document commits: no endless restarts.
        Case { "stalls_again_before_a_commit",
            { { 'd' }, { 'c' }, { 'e' }, { 's' }, { 'd' }, { 'c' }, { 'e' }, { 's' } }, { true, false } },
        Case { "stalls_again_after_a_commit",
            { { 'd' }, { 'c' }, { 'e' }, { 's' }, { 'd' }, { 's' }, { 'm' }, { 'e' }, { 'd' }, { 'c' }, { 'e' },
                { 's' } },
            { true, false, true } }),
    [](auto const& test) { return test.param.name; });

} // namespace
} // namespace tavik::webview::gtk

#pragma once

// A load the web engine drops and starts again on its own, which then never
// gets going. Seen with a page served with COOP/COEP as a window's first
// load, about once in 300 starts: the engine cancels the load before it has
// started (its request already at the service), starts the same address
// again without asking the navigation policy, and that load stays at
// "started" for good, its web process asleep. Ending that web process and
// loading the address again brings the page.
//
// The guard is told a view's load events and says when to do that; it is
// not thread-safe (the toolkit's thread only).

#include <optional>
#include <string>
#include <string_view>

typedef struct _WebKitWebView WebKitWebView;

namespace tavik::webview::gtk {

class StalledStartGuard {
public:
    // The navigation policy was asked about a main-frame navigation.
    void navigation_decided() { m_decided = true; }

    // A load at `uri` failed; `cancelled` when it was cancelled.
    void failed(std::string_view uri, bool cancelled);

    // A load started at `uri`. True: this is the engine's own restart of a
    // load it dropped; end the web process and load `uri` again. At most once
    // until a document commits.
    [[nodiscard]] bool started(std::string_view uri);

    void committed();
    void finished() { m_started = false; }

private:
    bool m_started { false };
    bool m_decided { false };
    bool m_may_recover { true };
    std::optional<std::string> m_dropped;
};

// Gives `view` a guard and does what it says. Call before connecting any
// other handler to the view, so that the guard sees every policy decision
// and failure.
void watch_stalled_start(WebKitWebView* view);

} // namespace tavik::webview::gtk

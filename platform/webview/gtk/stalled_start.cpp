#include "platform/webview/gtk/stalled_start.h"

namespace tavik::webview::gtk {

void StalledStartGuard::failed(std::string_view uri, bool cancelled)
{
    // Only a load cancelled before it started is one the engine may restart
    // behind the policy's back; any later navigation asks the policy first.
    if (cancelled && !m_started) {
        m_dropped = std::string(uri);
        m_decided = false;
    }
}

bool StalledStartGuard::started(std::string_view uri)
{
    bool restart = m_dropped && !m_decided && *m_dropped == uri && m_may_recover;
    m_dropped.reset();
    m_decided = false;
    m_started = true;
    if (restart)
        m_may_recover = false;
    return restart;
}

void StalledStartGuard::committed() { m_may_recover = true; }

} // namespace tavik::webview::gtk

#pragma once

#include "shared-signin/service_client.h"

namespace tavik::signin::detail {

// What every transport of HttpClient sends and waits for.
inline constexpr char user_agent[] = "TavikDesktop-Signin/0.1.0";
inline constexpr HttpClient::Limits configured_limits { std::chrono::seconds(4), std::chrono::seconds(8),
    std::chrono::seconds(8) };
// The client's own connect default applies in the fallback client; the head gets the common
// 30-second default of HTTP clients.
inline constexpr HttpClient::Limits fallback_limits { std::chrono::milliseconds(0), std::chrono::seconds(30),
    std::chrono::seconds(8) };

} // namespace tavik::signin::detail

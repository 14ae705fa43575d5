#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "build_settings.h"
#include "platform/url/url.h"
#include "platform/webview/channel.h"
#include "tests/support/fakes/answer_log.h"
#include "tests/support/fakes/fake_window.h"

namespace tavik::shell::testing_support {

inline std::string const service_host(settings::service_host);

// An https address on the panel's host.
inline std::string panel_host_address(std::string_view rest = "/app/graph")
{
    return "https://" + service_host + std::string(rest);
}

inline std::string upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return text;
}

// A call of `cmd` from `window`, answered into `log`.
inline webview::InvokeCall make_call(std::string cmd, webview::Body body, std::shared_ptr<fakes::FakeWindow> window,
    fakes::AnswerLog& log)
{
    std::string label = window ? window->label() : std::string();
    // Sent by the document the window shows, as the channel reads it.
    webview::PageContext page;
    if (window) {
        if (auto address = window->current_url()) {
            if (address->starts_with("tavik:"))
                page.kind = webview::PageContext::Kind::Local;
            else if (auto parsed = url::parse(*address))
                page.address = std::move(*parsed);
        }
    }
    return webview::InvokeCall { std::move(cmd), std::move(body), std::move(window), std::move(label),
        log.resolver(), std::move(page) };
}

// Checks that `answer` is an error and returns its text ("" when it is not).
inline std::string error_of(webview::Answer const& answer)
{
    EXPECT_FALSE(answer.has_value()) << "answered " << (answer ? answer->dump() : std::string());
    return answer ? std::string() : answer.error();
}

} // namespace tavik::shell::testing_support

#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "platform/url/url.h"

namespace tavik::webview {

class App;
class Window;

// Where the calling page comes from: one of the application's own pages,
// or a remote page with its address.
struct PageContext {
    enum class Kind { Local, Remote };
    Kind kind { Kind::Remote };
    std::optional<url::Url> address; // set for Remote pages whose address parses
};

// What a page command answers: a JSON value, or an error text that rejects
// the page's promise.
using Answer = std::expected<nlohmann::json, std::string>;

// Answers one page call exactly once, from any thread. A resolver that is
// dropped unanswered answers with an error, so no page promise hangs.
class Resolver {
public:
    using Send = std::function<void(Answer)>;

    explicit Resolver(Send send);
    Resolver(Resolver&&) noexcept = default;
    Resolver& operator=(Resolver&&) noexcept = default;
    Resolver(Resolver const&) = delete;
    Resolver& operator=(Resolver const&) = delete;
    ~Resolver();

    void resolve(nlohmann::json value) { answer(Answer(std::move(value))); }
    void reject(std::string text) { answer(std::unexpected(std::move(text))); }
    void answer(Answer answer);
    [[nodiscard]] bool answered() const;

private:
    struct State {
        Send send;
        std::atomic<bool> done { false };
    };
    std::shared_ptr<State> m_state;
};

// A raw-bytes body, sent by the page as an ArrayBuffer or typed array.
struct RawBytes {
    std::string bytes;
};

using Body = std::variant<nlohmann::json, RawBytes>;

// One page-command call after it passed the access check.
struct InvokeCall {
    std::string cmd;
    Body body;
    std::shared_ptr<Window> window; // the calling window
    std::string webview_label;
    Resolver resolver;
    PageContext page {}; // the document that sent the call
};

// The program's command handler: true when it took the call (and answers it
// exactly once, now or from a task), false to leave it to the layer, which
// answers "Command NAME not found". Main thread.
using CommandHandler = std::function<bool(App& app, InvokeCall& call)>;

// The access check run before any handler. Main thread.
using AccessCheck = std::function<bool(std::string_view cmd, std::string_view window_label,
    std::string_view webview_label, PageContext const& context)>;

[[nodiscard]] std::string not_allowed_text(std::string_view cmd);
[[nodiscard]] std::string not_found_text(std::string_view cmd);

} // namespace tavik::webview

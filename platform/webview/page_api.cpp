#include "platform/webview/page_api.h"

#include <nlohmann/json.hpp>

namespace tavik::webview {

namespace {

// Replies are JSON texts {"ok":true,"value":…} or {"ok":false,"error":"…"};
// the page API unwraps them, so a rejection value is the plain error text.
constexpr std::string_view script_head = R"JS((function () {
  'use strict';
  if (window.top !== window || window.__TAVIK_SHELL__) return;
  var KEY = )JS";

constexpr std::string_view script_body = R"JS(;
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tavik;
  var post = handler ? handler.postMessage.bind(handler) : null;
  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      if (!post) { reject('channel unavailable'); return; }
      var message = { key: KEY, cmd: String(cmd) };
      if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
        var bytes = args instanceof ArrayBuffer ? new Uint8Array(args)
          : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
        var text = '';
        for (var i = 0; i < bytes.length; i += 0x8000)
          text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
        message.raw = text;
      } else {
        message.args = args === undefined ? {} : args;
      }
      var sent;
      try { sent = post(message); } catch (e) { reject(String(e && e.message || e)); return; }
      Promise.resolve(sent).then(function (reply) {
        var answer;
        try { answer = JSON.parse(reply); } catch (e) { reject('malformed reply'); return; }
        if (answer && answer.ok) resolve(answer.value); else reject(answer ? answer.error : 'malformed reply');
      }, function (e) { reject(String(e && e.message || e)); });
    });
  }
  var listeners = new Map();
  function listen(event, callback) {
    return invoke('plugin:event|listen', { event: String(event) }).then(function (id) {
      listeners.set(id, { event: String(event), callback: callback });
      return id;
    });
  }
  function unlisten(id) {
    listeners.delete(id);
    return invoke('plugin:event|unlisten', { id: id });
  }
  function emit(event, payload) {
    return invoke('plugin:event|emit', { event: String(event), payload: payload === undefined ? null : payload });
  }
  function emitTo(label, event, payload) {
    return invoke('plugin:event|emit_to',
      { target: String(label), event: String(event), payload: payload === undefined ? null : payload });
  }
  function deliver(event, payload) {
    listeners.forEach(function (entry, id) {
      if (entry.event !== event) return;
      try { entry.callback({ event: event, id: id, payload: payload }); } catch (e) { setTimeout(function () { throw e; }); }
    });
  }
  var api = {
    core: Object.freeze({ invoke: invoke }),
    event: Object.freeze({ listen: listen, unlisten: unlisten, emit: emit, emitTo: emitTo })
  };
  Object.defineProperty(api, '__deliver', { value: deliver });
  Object.defineProperty(window, '__TAVIK_SHELL__', { value: Object.freeze(api), enumerable: false });
})();
)JS";

} // namespace

std::string page_api_script(std::string_view key)
{
    std::string script(script_head);
    script += nlohmann::json(std::string(key)).dump();
    script += script_body;
    return script;
}

std::string event_delivery_script(std::string_view event, std::string const& payload_json)
{
    return "window.__TAVIK_SHELL__&&window.__TAVIK_SHELL__.__deliver(" + nlohmann::json(std::string(event)).dump()
        + "," + payload_json + ");";
}

} // namespace tavik::webview

#include "platform/webview/page_api.h"

#include <nlohmann/json.hpp>

namespace tavik::webview {

namespace {

// Nothing here looks anything up on a page object after the page's scripts
// may have run: the intrinsics are taken first, methods are called through
// bound `call`, and the arguments objects are literals (no setter runs on
// creation). Answers arrive through `resolve`/`reject` already as values.
constexpr std::string_view script = R"JS((function (send) {
  'use strict';
  var O = Object, freeze = O.freeze, defineProperty = O.defineProperty, ownEntries = O.entries;
  var PromiseC = Promise, StringC = String, MapC = Map, later = setTimeout;
  var uncurry = Function.prototype.bind.bind(Function.prototype.call);
  var mapSet = uncurry(Map.prototype.set), mapDelete = uncurry(Map.prototype['delete']);
  var mapForEach = uncurry(Map.prototype.forEach);
  function call(cmd, args, resolve, reject) { send(StringC(cmd), args, resolve, reject, ownEntries); }
  function invoke(cmd, args) {
    return new PromiseC(function (resolve, reject) { call(cmd, args, resolve, reject); });
  }
  var listeners = new MapC();
  function listen(event, callback) {
    var name = StringC(event);
    return new PromiseC(function (resolve, reject) {
      call('plugin:event|listen', { event: name }, function (id) {
        mapSet(listeners, id, freeze({ event: name, callback: callback }));
        resolve(id);
      }, reject);
    });
  }
  function unlisten(id) {
    mapDelete(listeners, id);
    return invoke('plugin:event|unlisten', { id: id });
  }
  function emit(event, payload) {
    return invoke('plugin:event|emit', { event: StringC(event), payload: payload === undefined ? null : payload });
  }
  function emitTo(label, event, payload) {
    return invoke('plugin:event|emit_to',
      { target: StringC(label), event: StringC(event), payload: payload === undefined ? null : payload });
  }
  function deliver(event, payload) {
    mapForEach(listeners, function (entry, id) {
      if (entry.event !== event) return;
      try { entry.callback({ event: event, id: id, payload: payload }); } catch (e) { later(function () { throw e; }); }
    });
  }
  var api = {
    core: freeze({ invoke: invoke }),
    event: freeze({ listen: listen, unlisten: unlisten, emit: emit, emitTo: emitTo })
  };
  defineProperty(api, '__deliver', { value: deliver });
  defineProperty(window, '__TAVIK_SHELL__', { value: freeze(api) });
}))JS";

} // namespace

std::string page_api_script() { return std::string(script); }

std::string event_delivery_script(std::string_view event, std::string const& payload_json)
{
    return "window.__TAVIK_SHELL__&&window.__TAVIK_SHELL__.__deliver(" + nlohmann::json(std::string(event)).dump()
        + "," + payload_json + ");";
}

} // namespace tavik::webview

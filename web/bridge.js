// Speech bridge: the panel's speech client posts its requests to its parent frame; a
// top-level window is its own parent, so answer them here and turn them into page commands.
(function () {
  try {
    var w = window;
    // Taken now, before any page script can replace them.
    var P = Promise;
    var ParseURL = URL;
    if (w.__TAVIK_DESKTOP_BRIDGE_INSTALLED__) return;
    w.__TAVIK_DESKTOP_BRIDGE_INSTALLED__ = true;
    w.__TAVIK_DESKTOP__ = true;

    var MAKER_DOMAIN = "@TAVIK_MAKER_DOMAIN@";
    var MAX_TEXT = 400;
    var probed = false;
    var available = false;

    // The page API is looked up at every call: it may come late or go away.
    function invoke(cmd, args) {
      try {
        var api = w.__TAVIK_SHELL__;
        if (api && api.core && typeof api.core.invoke === "function") {
          return api.core.invoke(cmd, args);
        }
      } catch (e) {}
      return undefined;
    }

    // Results we do not look at must not turn into unhandled rejections on the page.
    function ignore(result) {
      try {
        if (result && typeof result.then === "function") result.then(null, function () {});
      } catch (e) {}
    }

    function isTrustedOrigin(origin) {
      try {
        // The document's own origin: "null" for an opaque one, where
        // location.origin still reads the address's origin.
        var own = typeof w.origin === "string" ? w.origin : w.location.origin;
        if (origin === own) return true;
        var host = new ParseURL(origin).hostname;
        return host === MAKER_DOMAIN ||
          (host.length > MAKER_DOMAIN.length &&
            host.slice(-(MAKER_DOMAIN.length + 1)) === "." + MAKER_DOMAIN) ||
          host === "localhost" || host === "127.0.0.1";
      } catch (e) {
        return false;
      }
    }

    // Asks once per document. Until the answer comes, later callers get the current value,
    // which is still false.
    function probeNativeTts() {
      if (probed) return P.resolve(available);
      probed = true;
      var pending = invoke("tts_available", {});
      try {
        if (!pending || typeof pending.then !== "function") {
          available = false;
          return P.resolve(false);
        }
      } catch (e) {
        available = false;
        return P.resolve(false);
      }
      return new P(function (resolve) {
        try {
          pending.then(function (value) {
            available = !!value;
            resolve(available);
          }, function () {
            available = false;
            resolve(false);
          });
        } catch (e) {
          available = false;
          resolve(false);
        }
      });
    }

    function whenAvailable(then) {
      probeNativeTts().then(function (ok) {
        try {
          if (ok) then();
        } catch (e) {}
      });
    }

    function onMessage(ev) {
      try {
        var data = ev && ev.data;
        if (!data) return;
        var type = data.type;
        if (typeof type !== "string" || type.indexOf("tavik.tts.") !== 0) return;
        var origin = ev.origin;
        if (!isTrustedOrigin(origin)) return;

        if (type === "tavik.tts.speak") {
          var text = typeof data.text === "string" ? data.text.slice(0, MAX_TEXT).trim() : "";
          if (!text) return;
          var lang = typeof data.lang === "string" ? data.lang : "fa-IR";
          var rate = data.rate;
          if (!(typeof rate === "number" && rate > 0 && rate <= 2)) rate = 1.0;
          whenAvailable(function () {
            ignore(invoke("tts_speak", { text: text, lang: lang, rate: rate }));
          });
        } else if (type === "tavik.tts.stop") {
          if (available) ignore(invoke("tts_stop", {}));
        } else if (type === "tavik.tts.ping") {
          var source = ev.source || w;
          var target = origin === "null" ? "*" : origin;
          whenAvailable(function () {
            try {
              source.postMessage({ type: "tavik.tts.pong" }, target);
            } catch (e) {}
          });
        }
      } catch (e) {}
    }

    w.addEventListener("message", onMessage);
  } catch (e) {}
})();
// Scope guard: when the service sends the top frame to the launcher at the root of its host,
// send it back to the panel it was started on, at most three times in a row.
(function () {
  try {
    var w = window;
    if (w.__KX_SCOPE_GUARD__) return;
    w.__KX_SCOPE_GUARD__ = true;

    var KEEP_PARAMS = ["auth", "next", "redirect", "share", "tavik_sso", "signin", "login", "ticket"];
    var LAUNCHER_ENTRIES = ["", "/", "/index.html", "/index.htm", "/home"];
    var BROWSER_PANEL = "/app/browser";
    var BOUNCE_KEY = "tavik.scope.bounce";
    var BOUNCE_WINDOW_MS = 15000;
    var MAX_RETURNS = 3;
    var MAX_KXB = 2;
    var ParseURL = URL;

    function isLauncherEntry(path) {
      return LAUNCHER_ENTRIES.indexOf(path) !== -1;
    }

    // Scheme, host and port; compared by parts because opaque origins all read "null".
    function sameOrigin(a, b) {
      return a.protocol === b.protocol && a.hostname === b.hostname && a.port === b.port;
    }

    function ownPanelPath(path) {
      var m = /^\/app\/[^\/]+/.exec(path);
      return m ? m[0] : "";
    }

    function scopeTarget(start, current, referrer) {
      try {
        var s, c;
        try {
          s = new ParseURL(start);
          c = new ParseURL(current);
        } catch (e) {
          return "";
        }
        if (!sameOrigin(c, s)) return "";
        var own = ownPanelPath(s.pathname);
        if (!own || own === BROWSER_PANEL) return "";
        var path = c.pathname;
        if (path === own || path.indexOf(own + "/") === 0) return "";
        // Sign-in and hand-off routes find their way back to the panel by themselves.
        var query = c.searchParams;
        for (var i = 0; i < KEEP_PARAMS.length; i++) {
          if (query.has(KEEP_PARAMS[i])) return "";
        }
        if (isLauncherEntry(path)) return s.href;
        // A page the launcher's entry page chose, whatever panel it names. A panel's own
        // link to another panel has that panel as its referrer, not the launcher.
        if (referrer) {
          var r;
          try {
            r = new ParseURL(referrer);
          } catch (e) {
            return "";
          }
          if (sameOrigin(r, s) && isLauncherEntry(r.pathname)) return s.href;
        }
        return "";
      } catch (e) {
        return "";
      }
    }

    // Sets kxb in the query, leaving the rest of the query as it was written.
    function withCounter(address, value) {
      var u = new ParseURL(address);
      var query = u.search.slice(1);
      var parts = query ? query.split("&") : [];
      var kept = [];
      var found = false;
      for (var i = 0; i < parts.length; i++) {
        var name = parts[i].split("=")[0];
        if (name === "kxb") {
          if (!found) kept.push("kxb=" + value);
          found = true;
        } else {
          kept.push(parts[i]);
        }
      }
      if (!found) {
        if (kept.length && kept[kept.length - 1] === "") kept.pop();
        kept.push("kxb=" + value);
      }
      u.search = kept.join("&");
      return u.href;
    }

    w.__kxScopeTarget = scopeTarget;
    if (w.self !== w.top) return;

    var start = w.__KX_PANEL_URL;
    if (typeof start !== "string" || !start) return;
    var current = String(w.location.href);
    var referrer = "";
    try {
      referrer = String(w.document.referrer || "");
    } catch (e) {
      referrer = "";
    }
    var target = scopeTarget(start, current, referrer);
    if (!target) return;

    var now = Date.now();
    var stored = false;
    try {
      var storage = w.sessionStorage;
      var count = 0;
      var raw = storage.getItem(BOUNCE_KEY);
      if (raw !== null && raw !== undefined) {
        var record = JSON.parse(raw);
        if (record && typeof record === "object" && typeof record.t === "number" &&
            now - record.t < BOUNCE_WINDOW_MS && typeof record.n === "number") {
          count = record.n | 0;
        }
      }
      // A start address that itself leads to the launcher: stay there.
      if (count >= MAX_RETURNS) return;
      storage.setItem(BOUNCE_KEY, JSON.stringify({ n: count + 1, t: now }));
      stored = true;
    } catch (e) {}

    if (stored) {
      w.location.replace(target);
      return;
    }

    // No usable storage: the count travels in the address instead.
    var m = /[?&]kxb=(\d+)/.exec(current);
    var seen = m ? parseInt(m[1], 10) : 0;
    if (seen >= MAX_KXB) return;
    try {
      w.location.replace(withCounter(target, seen + 1));
    } catch (e) {}
  } catch (e) {}
})();

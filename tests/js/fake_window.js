// A small fake of the window the bridge script runs in: each document is a fresh vm context,
// while a window's session storage and clock outlive its documents.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const MAKER_DOMAIN = process.env.TAVIK_MAKER_DOMAIN || 'tavik.example';

// The build writes the script exactly as it is compiled in; without it (a run by hand) take
// the source and do what the build does.
function loadScript() {
  const built = process.env.TAVIK_BRIDGE_JS;
  if (built) return fs.readFileSync(built, 'utf8');
  const source = fs.readFileSync(path.join(__dirname, '..', '..', 'web', 'bridge.js'), 'utf8');
  return source.split('@TAVIK_MAKER_DOMAIN@').join(MAKER_DOMAIN).replace(/[\r\n]+$/, '');
}

const SCRIPT = loadScript();

const rejections = [];
process.on('unhandledRejection', (reason) => rejections.push(reason));

// Objects made inside the document have the document's prototypes; copy them into ours
// so that they compare equal to plain literals.
function plain(value) {
  return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
}

function deferred() {
  let resolve, reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

class MemoryStorage {
  constructor(entries = {}) {
    this.map = new Map(Object.entries(entries));
  }
  getItem(key) {
    return this.map.has(key) ? this.map.get(key) : null;
  }
  setItem(key, value) {
    this.map.set(key, String(value));
  }
}

// Page API whose answers the test decides. `answers[cmd]` is a function of the call's args;
// without one a call resolves with null, and `tts_available` with true.
function makeShell(answers = {}) {
  const calls = [];
  const shell = {
    calls,
    core: {
      invoke(cmd, args) {
        calls.push({ cmd, args: plain(args) });
        if (answers[cmd]) return answers[cmd](args);
        return Promise.resolve(cmd === 'tts_available' ? true : null);
      },
    },
  };
  return shell;
}

// One browser window. `href` is where its next document loads.
class FakeWindow {
  constructor({
    href = 'https://app.' + MAKER_DOMAIN + '/app/graph',
    origin,
    referrer = '',
    panelUrl,
    storage = new MemoryStorage(),
    now = 1_700_000_000_000,
    shell = makeShell(),
    top,
    globals = {},
  } = {}) {
    Object.assign(this, { href, origin, referrer, panelUrl, storage, now, shell, top, globals });
    this.replaced = [];
    this.posted = [];
  }

  // Creates a document at `href` and runs the init script in it `times` times.
  load(times = 1) {
    const fake = this;
    const listeners = [];
    const g = {
      URL,
      URLSearchParams,
      document: { referrer: fake.referrer },
      // As in an engine: the window's origin is the document's ("null" when
      // opaque); location.origin is always the address's.
      get origin() {
        return fake.origin !== undefined ? fake.origin : new URL(fake.href).origin;
      },
      location: {
        get origin() {
          return new URL(fake.href).origin;
        },
        get href() {
          return fake.href;
        },
        replace(address) {
          fake.replaced.push(String(address));
        },
      },
      addEventListener(type, listener) {
        listeners.push({ type, listener });
      },
      postMessage(message, targetOrigin) {
        fake.posted.push({ to: 'self', message: plain(message), targetOrigin });
      },
    };
    Object.defineProperty(g, 'sessionStorage', {
      get() {
        if (fake.storage instanceof Error) throw fake.storage;
        return fake.storage;
      },
    });
    Object.assign(g, fake.globals);
    if (fake.shell) g.__TAVIK_SHELL__ = fake.shell;
    if (fake.panelUrl !== undefined) g.__KX_PANEL_URL = fake.panelUrl;
    g.window = g;
    g.self = g;
    g.top = fake.top || g;

    const context = vm.createContext(g);
    vm.runInContext('Date', context).now = () => fake.now;
    for (let i = 0; i < times; i++) vm.runInContext(SCRIPT, context);
    return new FakeDocument(g, listeners);
  }
}

class FakeDocument {
  constructor(g, listeners) {
    this.window = g;
    this.listeners = listeners;
  }

  messageListeners() {
    return this.listeners.filter((l) => l.type === 'message');
  }

  // Delivers a message event; `event` gives data, origin and source.
  dispatch(event) {
    for (const { listener } of this.messageListeners()) listener(event);
  }
}

// A frame that a message can come from; records what is posted to it.
function fakeSource(posted, { fail = false } = {}) {
  return {
    postMessage(message, targetOrigin) {
      if (fail) throw new Error('detached');
      posted.push({ to: 'source', message: plain(message), targetOrigin });
    },
  };
}

// Lets promise callbacks and rejection tracking run.
async function settle() {
  for (let i = 0; i < 3; i++) await new Promise((resolve) => setImmediate(resolve));
}

module.exports = {
  SCRIPT,
  MAKER_DOMAIN,
  FakeWindow,
  MemoryStorage,
  makeShell,
  deferred,
  fakeSource,
  settle,
  rejections,
};

// The scope guard: the decision table, the loop guard in session storage and in the address.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { MAKER_DOMAIN, FakeWindow, MemoryStorage, settle, rejections } = require('./fake_window.js');

const H = 'app.' + MAKER_DOMAIN;
const START = 'https://' + H + '/app/graph';
const KEY = 'tavik.scope.bounce';
const NOW = 1_700_000_000_000;

test.afterEach(async () => {
  await settle();
  assert.deepEqual(rejections, []);
});

// Loads a document at `href` in a window started on `start`; answers where it was sent.
function land(href, options = {}) {
  const { referrer = '', storage, now = NOW, top } = options;
  const start = 'start' in options ? options.start : START;
  const win = new FakeWindow({ href, referrer, panelUrl: start, storage, now, top });
  const doc = win.load();
  return { win, doc, replaced: win.replaced };
}

test('decision', async (t) => {
  const cases = [
    // Launcher entry pages of the start host.
    { name: 'root', current: 'https://' + H + '/', target: START },
    { name: 'root without a slash', current: 'https://' + H, target: START },
    { name: 'index.html', current: 'https://' + H + '/index.html', target: START },
    { name: 'index.htm', current: 'https://' + H + '/index.htm', target: START },
    { name: 'home', current: 'https://' + H + '/home', target: START },
    { name: 'home with a fragment', current: 'https://' + H + '/home#top', target: START },
    { name: 'root with other query keys', current: 'https://' + H + '/?q=1&lang=fa', target: START },
    { name: 'root with a key that differs in case', current: 'https://' + H + '/?Next=/x', target: START },
    { name: 'root with a longer key', current: 'https://' + H + '/?nexty=1', target: START },
    { name: 'home with a trailing slash is no entry', current: 'https://' + H + '/home/', target: '' },
    { name: 'entry paths are case-sensitive', current: 'https://' + H + '/Index.html', target: '' },
    // Sign-in and hand-off routes.
    { name: 'root with next', current: 'https://' + H + '/?next=%2Fapp%2Fgraph', target: '' },
    { name: 'root with an empty ticket', current: 'https://' + H + '/?ticket=', target: '' },
    { name: 'root with a bare tavik_sso', current: 'https://' + H + '/?tavik_sso', target: '' },
    { name: 'home with login after others', current: 'https://' + H + '/home?a=1&login=1', target: '' },
    ...['auth', 'redirect', 'share', 'signin'].map((key) => (
      { name: 'index.html with ' + key, current: 'https://' + H + '/index.html?' + key + '=x', target: '' })),
    // The own panel.
    { name: 'own panel', current: START, target: '' },
    { name: 'own panel with a slash', current: START + '/', target: '' },
    { name: 'under the own panel', current: START + '/deeper/page?x=1', target: '' },
    { name: 'only the panel letters, from the root', current: START + 'x', referrer: 'https://' + H + '/', target: START },
    { name: 'only the panel letters, no referrer', current: START + 'x', target: '' },
    // Other paths of the host: it depends on who sent the window there.
    { name: 'api path from the own panel', current: 'https://' + H + '/api/x', referrer: START + '/p', target: '' },
    { name: 'api path from the root', current: 'https://' + H + '/api/x', referrer: 'https://' + H + '/', target: START },
    { name: 'other panel from index.html', current: 'https://' + H + '/app/chat', referrer: 'https://' + H + '/index.html?x=1', target: START },
    { name: 'other panel from that panel', current: 'https://' + H + '/app/chat', referrer: 'https://' + H + '/app/chat/list', target: '' },
    { name: 'referrer root of another host', current: 'https://' + H + '/api/x', referrer: 'https://play.' + MAKER_DOMAIN + '/', target: '' },
    { name: 'referrer root on another scheme', current: 'https://' + H + '/api/x', referrer: 'http://' + H + '/', target: '' },
    { name: 'referrer that does not parse', current: 'https://' + H + '/api/x', referrer: 'not an address', target: '' },
    { name: 'referrer root, keep key present', current: 'https://' + H + '/api/x?auth=1', referrer: 'https://' + H + '/', target: '' },
    // Other origins.
    { name: 'other scheme', current: 'http://' + H + '/', target: '' },
    { name: 'other port', current: 'https://' + H + ':8443/', target: '' },
    { name: 'other host', current: 'https://play.' + MAKER_DOMAIN + '/', target: '' },
    // Starts that are not a panel.
    { name: 'start outside /app/', start: 'https://' + H + '/graph', current: 'https://' + H + '/', target: '' },
    { name: 'start on /app/ alone', start: 'https://' + H + '/app/', current: 'https://' + H + '/', target: '' },
    { name: 'start on the browser panel', start: 'https://' + H + '/app/browser', current: 'https://' + H + '/', target: '' },
    { name: 'start under the browser panel', start: 'https://' + H + '/app/browser/tab?u=1', current: 'https://' + H + '/', target: '' },
    { name: 'start with more letters than browser', start: 'https://' + H + '/app/browsers', current: 'https://' + H + '/', target: 'https://' + H + '/app/browsers' },
    // The start address comes back in normal form, query and fragment included.
    { name: 'start in normal form', start: 'HTTPS://' + H.toUpperCase() + ':443/app/graph?x=1#f', current: 'https://' + H + '/', target: START + '?x=1#f' },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const start = c.start || START;
      const { doc, replaced } = land(c.current, { start, referrer: c.referrer || '' });
      assert.equal(doc.window.__kxScopeTarget(start, c.current, c.referrer || ''), c.target);
      assert.deepEqual(replaced, c.target ? [c.target] : []);
    });
  }
});

test('addresses that do not parse give no decision', () => {
  const { doc } = land(START);
  const decide = doc.window.__kxScopeTarget;
  assert.equal(decide('not an address', 'https://' + H + '/', ''), '');
  assert.equal(decide(START, 'not an address', ''), '');
  assert.equal(decide(undefined, undefined, undefined), '');
});

test('no start address: no action', async (t) => {
  for (const start of [undefined, '', 42, null]) {
    await t.test(String(start), () => {
      const { doc, replaced } = land('https://' + H + '/', { start });
      assert.deepEqual(replaced, []);
      assert.equal(typeof doc.window.__kxScopeTarget, 'function');
      assert.equal(doc.window.__KX_SCOPE_GUARD__, true);
    });
  }
});

test('a sub-frame is left alone but has the decision', () => {
  const { doc, replaced } = land('https://' + H + '/', { top: { name: 'top frame' } });
  assert.deepEqual(replaced, []);
  assert.equal(doc.window.__kxScopeTarget(START, 'https://' + H + '/', ''), START);
});

test('running the script twice makes one decision', () => {
  const win = new FakeWindow({ href: 'https://' + H + '/', panelUrl: START });
  win.load(2);
  assert.deepEqual(win.replaced, [START]);
  assert.equal(win.storage.getItem(KEY), JSON.stringify({ n: 1, t: NOW }));
});

test('the record is written n first, then t', () => {
  const { win } = land('https://' + H + '/');
  assert.equal(win.storage.getItem(KEY), '{"n":1,"t":' + NOW + '}');
});

test('three returns in a row, then the window stays until 15 s after the last', () => {
  const win = new FakeWindow({ href: 'https://' + H + '/', panelUrl: START, now: NOW });
  const sent = [];
  for (let i = 0; i < 4; i++) {
    win.replaced = [];
    win.load();
    sent.push(win.replaced.length);
    win.now += 14_999;
  }
  assert.deepEqual(sent, [1, 1, 1, 0]);
  // A refusal writes nothing: the time is still that of the third return.
  const third = NOW + 2 * 14_999;
  assert.deepEqual(JSON.parse(win.storage.getItem(KEY)), { n: 3, t: third });

  win.now = third + 15_000;
  win.replaced = [];
  win.load();
  assert.deepEqual(win.replaced, [START]);
  assert.deepEqual(JSON.parse(win.storage.getItem(KEY)), { n: 1, t: third + 15_000 });
});

test('stored records', async (t) => {
  const cases = [
    { name: 'fresh window', stored: undefined, returns: true, n: 1 },
    { name: 'two recent returns', stored: { n: 2, t: NOW - 1000 }, returns: true, n: 3 },
    { name: 'three recent returns', stored: { n: 3, t: NOW - 14_999 }, returns: false },
    { name: 'three returns 15 s ago', stored: { n: 3, t: NOW - 15_000 }, returns: true, n: 1 },
    { name: 'future time counts as recent', stored: { n: 3, t: NOW + 60_000 }, returns: false },
    { name: 'future time, one return', stored: { n: 1, t: NOW + 60_000 }, returns: true, n: 2 },
    { name: 'fraction dropped below 3', stored: { n: 2.9, t: NOW }, returns: true, n: 3 },
    { name: 'fraction dropped above 3', stored: { n: 3.2, t: NOW }, returns: false },
    { name: 'n wraps as a 32-bit integer', stored: { n: 2 ** 32 + 1, t: NOW }, returns: true, n: 2 },
    { name: 'n as a string', stored: { n: '5', t: NOW }, returns: true, n: 1 },
    { name: 'missing n', stored: { t: NOW }, returns: true, n: 1 },
    { name: 't as a string', stored: { n: 5, t: String(NOW) }, returns: true, n: 1 },
    { name: 'JSON that is no object', stored: 7, returns: true, n: 1 },
    { name: 'JSON null', stored: null, returns: true, n: 1 },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const entries = c.stored === undefined ? {} : { [KEY]: JSON.stringify(c.stored) };
      const storage = new MemoryStorage(entries);
      const { replaced } = land('https://' + H + '/', { storage });
      assert.deepEqual(replaced, c.returns ? [START] : []);
      if (c.returns) assert.equal(storage.getItem(KEY), JSON.stringify({ n: c.n, t: NOW }));
      else assert.equal(storage.getItem(KEY), entries[KEY]);
    });
  }
});

class ThrowingStorage {
  constructor({ onGet = false, onSet = false } = {}) {
    Object.assign(this, { onGet, onSet });
  }
  getItem() {
    if (this.onGet) throw new Error('SecurityError');
    return null;
  }
  setItem() {
    if (this.onSet) throw new Error('QuotaExceededError');
  }
}

test('without usable storage the count travels in the address', async (t) => {
  const root = 'https://' + H + '/';
  const storages = {
    'storage that cannot be reached': () => new Error('SecurityError'),
    'no storage': () => null,
    'reading throws': () => new ThrowingStorage({ onGet: true }),
    'writing throws': () => new ThrowingStorage({ onSet: true }),
    'a record that is not JSON': () => new MemoryStorage({ [KEY]: '{n:1' }),
  };
  for (const [name, make] of Object.entries(storages)) {
    await t.test(name, () => {
      assert.deepEqual(land(root, { storage: make() }).replaced, [START + '?kxb=1']);
      assert.deepEqual(land(root + '?kxb=1', { storage: make() }).replaced, [START + '?kxb=2']);
      assert.deepEqual(land(root + '?kxb=2', { storage: make() }).replaced, []);
    });
  }
});

test('address counter', async (t) => {
  const root = 'https://' + H + '/';
  const cases = [
    { name: 'after another key', current: root + '?x=1&kxb=1', target: START + '?kxb=2' },
    { name: 'large count stays', current: root + '?kxb=17', target: '' },
    { name: 'no digits', current: root + '?kxb=x', target: START + '?kxb=1' },
    { name: 'first counter with digits decides', current: root + '?kxb=x&kxb=2', target: '' },
    { name: 'not a whole key', current: root + '?akxb=2', target: START + '?kxb=1' },
    { name: 'in the fragment only after a hash', current: root + '#kxb=2', target: START + '?kxb=1' },
    { name: 'digits then more', current: root + '?kxb=1abc', target: START + '?kxb=2' },
    { name: 'appended to the start query as written', start: START + '?a=1%20b&c', current: root, target: START + '?a=1%20b&c&kxb=1' },
    { name: 'replaced in the start query', start: START + '?kxb=7&a=b+c', current: root, target: START + '?kxb=1&a=b+c' },
    { name: 'start with an empty query', start: START + '?', current: root, target: START + '?kxb=1' },
    { name: 'start query ending in &', start: START + '?a=1&', current: root, target: START + '?a=1&kxb=1' },
    { name: 'before the fragment', start: START + '?a=1#frag', current: root, target: START + '?a=1&kxb=1#frag' },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const { replaced } = land(c.current, { start: c.start || START, storage: new Error('no storage') });
      assert.deepEqual(replaced, c.target ? [c.target] : []);
    });
  }
});

test('failures never reach the page', async (t) => {
  const root = 'https://' + H + '/';
  await t.test('replace throws', () => {
    const win = new FakeWindow({ href: root, panelUrl: START });
    win.replaced = { push() { throw new Error('blocked'); } };
    assert.doesNotThrow(() => win.load());
  });
  await t.test('replace throws on the address counter', () => {
    const win = new FakeWindow({ href: root, panelUrl: START, storage: new Error('x') });
    win.replaced = { push() { throw new Error('blocked'); } };
    assert.doesNotThrow(() => win.load());
  });
  await t.test('referrer cannot be read', () => {
    const win = new FakeWindow({ href: 'https://' + H + '/api/x', panelUrl: START,
      referrer: { toString() { throw new Error('no'); } } });
    assert.doesNotThrow(() => win.load());
    assert.deepEqual(win.replaced, []);
  });
});

// The speech bridge: installation, origin checks, message handling and the one probe.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const {
  SCRIPT, MAKER_DOMAIN, FakeWindow, makeShell, deferred, fakeSource, settle, rejections,
} = require('./fake_window.js');

const PAGE_ORIGIN = 'https://app.' + MAKER_DOMAIN;

test.afterEach(async () => {
  await settle();
  assert.deepEqual(rejections, [], 'no rejection may reach the page');
});

function open(options = {}) {
  const win = new FakeWindow(options);
  return { win, doc: win.load(options.times) };
}

function speak(doc, fields, origin = PAGE_ORIGIN) {
  doc.dispatch({ data: { type: 'tavik.tts.speak', ...fields }, origin, source: null });
}

function commands(win) {
  return win.shell.calls.map((c) => c.cmd);
}

test('the script ends with the close of its second part', () => {
  assert.ok(SCRIPT.endsWith('})();'), JSON.stringify(SCRIPT.slice(-20)));
  assert.ok(!SCRIPT.includes('@TAVIK_MAKER_DOMAIN@'));
});

test('installs once per document', () => {
  const { doc } = open({ times: 2 });
  assert.equal(doc.messageListeners().length, 1);
  assert.equal(doc.window.__TAVIK_DESKTOP_BRIDGE_INSTALLED__, true);
  assert.equal(doc.window.__TAVIK_DESKTOP__, true);
});

test('a document already marked installed gets no second listener', () => {
  const { doc } = open({ globals: { __TAVIK_DESKTOP_BRIDGE_INSTALLED__: 1 } });
  assert.equal(doc.messageListeners().length, 0);
  assert.equal(doc.window.__TAVIK_DESKTOP__, undefined);
});

test('trusted origins', async (t) => {
  const cases = [
    { name: 'own origin', origin: PAGE_ORIGIN, trusted: true },
    { name: 'maker domain itself', origin: 'https://' + MAKER_DOMAIN, trusted: true },
    { name: 'subdomain, other scheme and port', origin: 'http://play.' + MAKER_DOMAIN + ':8080', trusted: true },
    { name: 'deeper subdomain', origin: 'https://a.b.' + MAKER_DOMAIN, trusted: true },
    { name: 'non-web scheme', origin: 'wss://x.' + MAKER_DOMAIN, trusted: true },
    { name: 'localhost on a port', origin: 'http://localhost:3000', trusted: true },
    { name: 'loopback address on a port', origin: 'http://127.0.0.1:9222', trusted: true },
    { name: 'maker domain without the dot', origin: 'https://evil' + MAKER_DOMAIN, trusted: false },
    { name: 'host only containing the maker domain', origin: 'https://' + MAKER_DOMAIN + '.attacker.test', trusted: false },
    { name: 'localhost as a label', origin: 'https://localhost.attacker.test', trusted: false },
    { name: 'other loopback address', origin: 'http://127.0.0.2', trusted: false },
    { name: 'other host', origin: 'https://attacker.test', trusted: false },
    { name: 'null while the page is not null', origin: 'null', trusted: false },
    { name: 'empty origin', origin: '', trusted: false },
    { name: 'not an address', origin: 'tavik', trusted: false },
    { name: 'missing origin', origin: undefined, trusted: false },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { win, doc } = open();
      const posted = [];
      doc.dispatch({ data: { type: 'tavik.tts.ping' }, origin: c.origin, source: fakeSource(posted) });
      await settle();
      assert.deepEqual(commands(win), c.trusted ? ['tts_available'] : []);
      assert.equal(posted.length, c.trusted ? 1 : 0);
    });
  }
});

test('null origin is trusted on a null page and answered to any origin', async () => {
  const { win, doc } = open({ origin: 'null' });
  const posted = [];
  doc.dispatch({ data: { type: 'tavik.tts.ping' }, origin: 'null', source: fakeSource(posted) });
  await settle();
  assert.deepEqual(commands(win), ['tts_available']);
  assert.deepEqual(posted, [{ to: 'source', message: { type: 'tavik.tts.pong' }, targetOrigin: '*' }]);
});

test('ping answers pong to its source with its origin as target', async () => {
  const { win, doc } = open();
  const posted = [];
  const origin = 'https://play.' + MAKER_DOMAIN;
  doc.dispatch({ data: { type: 'tavik.tts.ping' }, origin, source: fakeSource(posted) });
  await settle();
  assert.deepEqual(posted, [{ to: 'source', message: { type: 'tavik.tts.pong' }, targetOrigin: origin }]);
  assert.deepEqual(win.shell.calls, [{ cmd: 'tts_available', args: {} }]);
});

test('ping without a source answers the bridge window', async () => {
  const { win, doc } = open();
  doc.dispatch({ data: { type: 'tavik.tts.ping' }, origin: PAGE_ORIGIN, source: null });
  await settle();
  assert.deepEqual(win.posted, [{ to: 'self', message: { type: 'tavik.tts.pong' }, targetOrigin: PAGE_ORIGIN }]);
});

test('a pong that cannot be posted is dropped quietly', async () => {
  const { doc } = open();
  doc.dispatch({ data: { type: 'tavik.tts.ping' }, origin: PAGE_ORIGIN, source: fakeSource([], { fail: true }) });
  await settle();
});

test('speak text is cut to 400 code units, then trimmed', async (t) => {
  const cases = [
    { name: 'cut before trim', text: '  ' + 'x'.repeat(396) + '  ' + 'y'.repeat(50), sent: 'x'.repeat(396) },
    { name: 'utf-16 code units', text: '\u{1F600}'.repeat(250), sent: '\u{1F600}'.repeat(200) },
    { name: 'short text trimmed', text: '\n\t salam \u00a0', sent: 'salam' },
    { name: 'exactly 400', text: 'z'.repeat(400), sent: 'z'.repeat(400) },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { win, doc } = open();
      speak(doc, { text: c.text, lang: 'fa-IR', rate: 1 });
      await settle();
      assert.deepEqual(win.shell.calls[1], { cmd: 'tts_speak', args: { text: c.sent, lang: 'fa-IR', rate: 1 } });
    });
  }
});

test('speak without text sends nothing and starts no probe', async (t) => {
  const cases = [
    { name: 'blanks only', text: ' \n\t ' },
    { name: 'empty', text: '' },
    { name: 'number', text: 42 },
    { name: 'string object', text: new String('hello') },
    { name: 'missing', text: undefined },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { win, doc } = open();
      speak(doc, { text: c.text });
      await settle();
      assert.deepEqual(win.shell.calls, []);
    });
  }
});

test('speak lang and rate defaults', async (t) => {
  const cases = [
    { name: 'lang given', fields: { lang: 'en-US' }, lang: 'en-US', rate: 1 },
    { name: 'empty lang kept', fields: { lang: '' }, lang: '', rate: 1 },
    { name: 'missing lang', fields: {}, lang: 'fa-IR', rate: 1 },
    { name: 'non-string lang', fields: { lang: 7 }, lang: 'fa-IR', rate: 1 },
    { name: 'rate kept', fields: { rate: 1.3 }, lang: 'fa-IR', rate: 1.3 },
    { name: 'rate exactly 2', fields: { rate: 2 }, lang: 'fa-IR', rate: 2 },
    { name: 'small rate 0.05', fields: { rate: 0.05 }, lang: 'fa-IR', rate: 0.05 },
    { name: 'rate 0', fields: { rate: 0 }, lang: 'fa-IR', rate: 1 },
    { name: 'negative rate', fields: { rate: -1 }, lang: 'fa-IR', rate: 1 },
    { name: 'rate above 2', fields: { rate: 2.0001 }, lang: 'fa-IR', rate: 1 },
    { name: 'rate as a string', fields: { rate: '1.5' }, lang: 'fa-IR', rate: 1 },
    { name: 'rate NaN', fields: { rate: NaN }, lang: 'fa-IR', rate: 1 },
    { name: 'rate infinite', fields: { rate: Infinity }, lang: 'fa-IR', rate: 1 },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { win, doc } = open();
      speak(doc, { text: 'hi', ...c.fields });
      await settle();
      assert.deepEqual(win.shell.calls, [
        { cmd: 'tts_available', args: {} },
        { cmd: 'tts_speak', args: { text: 'hi', lang: c.lang, rate: c.rate } },
      ]);
    });
  }
});

test('one probe: requests while it is outstanding see "not available"', async () => {
  const probe = deferred();
  const shell = makeShell({ tts_available: () => probe.promise });
  const { win, doc } = open({ shell });
  const posted = [];
  speak(doc, { text: 'first' });
  speak(doc, { text: 'second' });
  doc.dispatch({ data: { type: 'tavik.tts.ping' }, origin: PAGE_ORIGIN, source: fakeSource(posted) });
  doc.dispatch({ data: { type: 'tavik.tts.stop' }, origin: PAGE_ORIGIN });
  await settle();
  assert.deepEqual(commands(win), ['tts_available']);
  assert.deepEqual(posted, []);

  probe.resolve(true);
  await settle();
  assert.deepEqual(commands(win), ['tts_available', 'tts_speak']);
  assert.equal(win.shell.calls[1].args.text, 'first');

  speak(doc, { text: 'third' });
  doc.dispatch({ data: { type: 'tavik.tts.ping' }, origin: PAGE_ORIGIN, source: fakeSource(posted) });
  doc.dispatch({ data: { type: 'tavik.tts.stop' }, origin: PAGE_ORIGIN });
  await settle();
  assert.deepEqual(commands(win), ['tts_available', 'tts_speak', 'tts_stop', 'tts_speak']);
  assert.deepEqual(win.shell.calls[2].args, {});
  assert.equal(posted.length, 1);
});

test('running the script twice still probes once', async () => {
  const { win, doc } = open({ times: 2 });
  speak(doc, { text: 'a' });
  await settle();
  speak(doc, { text: 'b' });
  await settle();
  assert.deepEqual(commands(win), ['tts_available', 'tts_speak', 'tts_speak']);
});

test('stop before any probe invokes nothing', async () => {
  const { win, doc } = open();
  doc.dispatch({ data: { type: 'tavik.tts.stop' }, origin: PAGE_ORIGIN });
  await settle();
  assert.deepEqual(win.shell.calls, []);
});

test('not available: nothing is spoken, stopped or answered', async (t) => {
  const cases = [
    { name: 'answer false', shell: () => makeShell({ tts_available: () => Promise.resolve(false) }) },
    { name: 'answer null', shell: () => makeShell({ tts_available: () => Promise.resolve(null) }) },
    { name: 'call fails', shell: () => makeShell({ tts_available: () => Promise.reject('no tts backend') }) },
    { name: 'answer is not a promise', shell: () => makeShell({ tts_available: () => true }) },
    { name: 'call throws', shell: () => makeShell({ tts_available: () => { throw new Error('boom'); } }) },
    { name: 'thenable whose then throws', shell: () => makeShell({ tts_available: () => ({ then() { throw new Error('x'); } }) }) },
    { name: 'no page API', shell: () => null },
    { name: 'no core namespace', shell: () => ({}) },
    { name: 'invoke not a function', shell: () => ({ core: { invoke: 'nope' } }) },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { win, doc } = open({ shell: c.shell() });
      const posted = [];
      speak(doc, { text: 'hi' });
      await settle();
      doc.dispatch({ data: { type: 'tavik.tts.ping' }, origin: PAGE_ORIGIN, source: fakeSource(posted) });
      doc.dispatch({ data: { type: 'tavik.tts.stop' }, origin: PAGE_ORIGIN });
      await settle();
      const calls = win.shell && win.shell.calls ? win.shell.calls.map((x) => x.cmd) : [];
      assert.ok(calls.every((cmd) => cmd === 'tts_available'), calls.join());
      assert.ok(calls.length <= 1);
      assert.deepEqual(posted, []);
      assert.deepEqual(win.posted, []);
    });
  }
});

test('a page API that throws on lookup counts as not available', async () => {
  const win = new FakeWindow({ shell: null });
  const doc = win.load();
  Object.defineProperty(doc.window, '__TAVIK_SHELL__', { get() { throw new Error('gone'); } });
  const posted = [];
  doc.dispatch({ data: { type: 'tavik.tts.ping' }, origin: PAGE_ORIGIN, source: fakeSource(posted) });
  await settle();
  assert.deepEqual(posted, []);
});

test('the page API is looked up at every call', async () => {
  const { win, doc } = open({ shell: null });
  const later = makeShell();
  doc.window.__TAVIK_SHELL__ = later;
  speak(doc, { text: 'one' });
  await settle();
  const replacement = makeShell();
  doc.window.__TAVIK_SHELL__ = replacement;
  speak(doc, { text: 'two' });
  await settle();
  assert.equal(win.shell, null);
  assert.deepEqual(later.calls.map((c) => c.cmd), ['tts_available', 'tts_speak']);
  assert.deepEqual(replacement.calls, [{ cmd: 'tts_speak', args: { text: 'two', lang: 'fa-IR', rate: 1 } }]);
});

test('failing speak and stop commands stay quiet', async () => {
  const shell = makeShell({
    tts_speak: () => Promise.reject('no tts backend'),
    tts_stop: () => Promise.reject('no tts backend'),
  });
  const { win, doc } = open({ shell });
  speak(doc, { text: 'hi' });
  await settle();
  doc.dispatch({ data: { type: 'tavik.tts.stop' }, origin: PAGE_ORIGIN });
  await settle();
  assert.deepEqual(commands(win), ['tts_available', 'tts_speak', 'tts_stop']);
});

test('messages that are not speech requests are ignored', async (t) => {
  const cases = [
    { name: 'no data', data: undefined },
    { name: 'null data', data: null },
    { name: 'zero', data: 0 },
    { name: 'a string', data: 'tavik.tts.ping' },
    { name: 'type not a string', data: { type: new String('tavik.tts.ping') } },
    { name: 'prefix without the final dot', data: { type: 'tavik.tts' } },
    { name: 'other prefix', data: { type: 'tavik.ttsx.ping' } },
    { name: 'prefix not at the start', data: { type: 'x.tavik.tts.ping' } },
    { name: 'unknown request', data: { type: 'tavik.tts.pause' } },
    { name: 'a pong', data: { type: 'tavik.tts.pong' } },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { win, doc } = open();
      const posted = [];
      doc.dispatch({ data: c.data, origin: PAGE_ORIGIN, source: fakeSource(posted) });
      await settle();
      assert.deepEqual(win.shell.calls, []);
      assert.deepEqual(posted, []);
    });
  }
});

test('hostile events never throw into the page', async () => {
  const { doc } = open();
  const hostile = [
    null,
    {},
    { get data() { throw new Error('data'); } },
    { data: { get type() { throw new Error('type'); } }, origin: PAGE_ORIGIN },
    { data: { type: 'tavik.tts.speak', get text() { throw new Error('text'); } }, origin: PAGE_ORIGIN },
    { data: { type: 'tavik.tts.ping' }, get origin() { throw new Error('origin'); } },
  ];
  for (const event of hostile) assert.doesNotThrow(() => doc.dispatch(event));
  await settle();
});

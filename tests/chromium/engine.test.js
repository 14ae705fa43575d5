// The bridge and the scope guard in headless Chromium, the engine of the
// Windows web view: the init script as the shell builds it, a stand-in page
// API in the top frame that records the native calls, and a loopback HTTPS
// service for every host.
'use strict';

const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const https = require('node:https');
const os = require('node:os');
const path = require('node:path');
const { after, before, test } = require('node:test');
const { chromium } = require('playwright-core');

const serviceHost = process.env.TAVIK_SERVICE_HOST;
const makerDomain = process.env.TAVIK_MAKER_DOMAIN;
const bridge = fs.readFileSync(process.env.TAVIK_BRIDGE_JS, 'utf8');

// ------------------------------------------------------------ the service

let server;
let port;
let routes = new Map(); // path -> { body, headers } or a function (url) -> body
let requests = []; // { host, path } of every GET
let reports = [];
let waiters = [];

function origin(host) {
  return `https://${host}:${port}`;
}
const startPath = '/app/graph?standalone=1&sv=1.0.0.13';
function panelUrl() {
  return origin(serviceHost) + startPath;
}

function reportPage(script) {
  return '<!doctype html><meta charset="utf-8"><script>\n' +
    "function report(o) { navigator.sendBeacon('" + origin(serviceHost) + "/report', JSON.stringify(o)); " +
    'return Promise.resolve(); }\n</script><body><script>\n' + script + '\n</script></body>';
}

function waitReport(pred, ms = 20000) {
  const found = reports.find(pred);
  if (found) return Promise.resolve(found);
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('no such report; seen ' + JSON.stringify(reports))), ms);
    waiters.push({ pred, resolve: (r) => { clearTimeout(timer); resolve(r); } });
  });
}

function gets(host = serviceHost) {
  return requests.filter((r) => r.host === host && r.path !== '/favicon.ico').map((r) => r.path);
}

before(() => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tavik-chromium-'));
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', path.join(dir, 'key.pem'), '-out', path.join(dir, 'cert.pem'), '-days', '2', '-subj', '/CN=loopback'],
  { stdio: 'ignore' });
  server = https.createServer({ key: fs.readFileSync(path.join(dir, 'key.pem')),
    cert: fs.readFileSync(path.join(dir, 'cert.pem')) }, (req, res) => {
    const url = new URL(req.url, 'https://' + req.headers.host);
    if (req.method === 'POST' && url.pathname === '/report') {
      let body = '';
      req.on('data', (c) => { body += c; });
      req.on('end', () => {
        const r = JSON.parse(body);
        reports.push(r);
        waiters = waiters.filter((w) => (w.pred(r) ? (w.resolve(r), false) : true));
        res.end('{}');
      });
      return;
    }
    if (req.method === 'GET') requests.push({ host: url.hostname, path: url.pathname + url.search });
    const route = routes.get(url.pathname);
    if (!route) {
      res.writeHead(404);
      res.end('not found');
      return;
    }
    const answer = typeof route === 'function' ? { body: route(url) } : route;
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', ...(answer.headers || {}) });
    res.end(answer.body);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => { port = server.address().port; resolve(); }));
});

after(() => new Promise((resolve) => server.close(resolve)));

// ------------------------------------------------------------ the browser

// Opens a page as the shell's main window would, and answers the native
// calls: `speech` says whether tts_available is true.
async function openWindow({ speech = true, url = panelUrl() } = {}) {
  routes = routes || new Map();
  const browser = await chromium.launch({
    executablePath: process.env.TAVIK_CHROMIUM,
    args: ['--host-resolver-rules=MAP * 127.0.0.1', '--disable-background-networking', '--disable-component-update',
      '--disable-default-apps', '--disable-sync', '--no-first-run', '--no-proxy-server', '--metrics-recording-only'],
  });
  const context = await browser.newContext({ ignoreHTTPSErrors: true });
  const calls = [];
  await context.exposeBinding('__tavikNative', ({ frame }, cmd, args) => {
    calls.push({ cmd, args, frame: frame.url() });
    if (cmd === 'tts_available') return speech;
    return null;
  });
  // The page API is the top frame's only, as the shell's layer gives it.
  await context.addInitScript(() => {
    if (window === window.top) {
      window.__TAVIK_SHELL__ = { core: { invoke: (cmd, args) => window.__tavikNative(cmd, args) } };
    }
  });
  await context.addInitScript({
    content: 'window.__KX_PANEL_URL=' + JSON.stringify(panelUrl()) + ';\nwindow.__KX_BOOT_LANG="";\n' + bridge,
  });
  const page = await context.newPage();
  await page.goto(url);
  return { browser, calls, spoken: () => calls.filter((c) => c.cmd === 'tts_speak').map((c) => c.args.text) };
}

function reset(table) {
  routes = new Map(Object.entries(table));
  requests = [];
  reports = [];
  waiters = [];
}

// ------------------------------------------------------------ the bridge

// A frame's page: pings its parent, speaks its name a moment later, and
// tells whether a pong came back.
const framePage = () => reportPage(`
var name = new URLSearchParams(location.search).get('name'), pong = false;
window.addEventListener('message', function (e) { if (e.data && e.data.type === 'tavik.tts.pong') pong = true; });
var target = window.parent === window ? window : window.parent;
target.postMessage({ type: 'tavik.tts.ping' }, '*');
setTimeout(function () { target.postMessage({ type: 'tavik.tts.speak', text: 'from ' + name }, '*'); }, 500);
setTimeout(function () { report({ kind: 'frame', name: name, pong: pong, origin: String(window.origin) }); }, 2500);
`);

test('sub-frames are judged by their origin', async () => {
  const frames = [['sub', origin('sub.' + makerDomain), false], ['lookalike', origin('evil' + makerDomain), false],
    ['opaque', origin(serviceHost), true]];
  reset({
    '/frame': { body: framePage() },
    '/app/graph': { body: '<!doctype html><body>' + frames.map(([name, o, sandboxed]) =>
      `<iframe ${sandboxed ? 'sandbox="allow-scripts" ' : ''}src="${o}/frame?name=${name}"></iframe>`).join('') },
  });
  const win = await openWindow();
  try {
    const seen = {};
    for (const [name] of frames) seen[name] = await waitReport((r) => r.kind === 'frame' && r.name === name);
    assert.equal(seen.sub.pong, true);
    assert.equal(seen.lookalike.pong, false);
    assert.equal(seen.opaque.pong, false);
    assert.equal(seen.opaque.origin, 'null');
    assert.deepEqual(win.spoken(), ['from sub']);
  } finally {
    await win.browser.close();
  }
});

test('an opaque top-level page gets its pong', async () => {
  reset({ '/app/graph': { body: framePage(), headers: { 'Content-Security-Policy': 'sandbox allow-scripts' } } });
  const win = await openWindow({ url: origin(serviceHost) + '/app/graph?name=top' });
  try {
    const r = await waitReport((x) => x.kind === 'frame');
    assert.equal(r.origin, 'null');
    assert.equal(r.pong, true);
  } finally {
    await win.browser.close();
  }
});

test('without native speech no pong and nothing spoken', async () => {
  reset({ '/app/graph': { body: framePage() } });
  const win = await openWindow({ speech: false, url: origin(serviceHost) + '/app/graph?name=top' });
  try {
    const r = await waitReport((x) => x.kind === 'frame');
    assert.equal(r.pong, false);
    assert.deepEqual(win.spoken(), []);
  } finally {
    await win.browser.close();
  }
});

// ------------------------------------------------------------ the scope guard

// Serves the start address; the n-th visit runs scripts[n - 1].
function panelVisits(scripts) {
  let visits = 0;
  return () => {
    const n = ++visits;
    return reportPage(`report({ kind: 'panel', n: ${n} });` + (scripts[n - 1] || ''));
  };
}

test('launcher landings return to the start address three times', async () => {
  reset({
    '/app/graph': panelVisits(Array(4).fill("location = '/';")),
    '/': { body: reportPage("report({ kind: 'launcher', href: location.href });") },
  });
  const win = await openWindow();
  try {
    await waitReport((r) => r.kind === 'panel' && r.n === 4);
    await new Promise((r) => setTimeout(r, 1500));
    assert.deepEqual(gets(), [startPath, '/', startPath, '/', startPath, '/', startPath, '/']);
  } finally {
    await win.browser.close();
  }
});

test('KEEP_PARAMS stay, the launcher as referrer sends back', async () => {
  reset({
    '/app/graph': panelVisits(["location = '/api/own';"]),
    '/api/own': { body: reportPage("location = '/?ticket=abc';") },
    '/': { body: reportPage("location = '/api/chosen';") },
    '/api/chosen': { body: reportPage('') },
  });
  const win = await openWindow();
  try {
    await waitReport((r) => r.kind === 'panel' && r.n === 2);
    assert.deepEqual(gets(), [startPath, '/api/own', '/?ticket=abc', '/api/chosen', startPath]);
  } finally {
    await win.browser.close();
  }
});

for (const sandboxed of [false, true]) {
  test(`the count travels in the address when ${sandboxed ? 'storage throws' : 'the record is not JSON'}`, async () => {
    reset({
      '/app/graph': panelVisits([(sandboxed ? '' : "sessionStorage.setItem('tavik.scope.bounce', 'not json'); ") +
        "location = '/';", "location = '/?kxb=1';", "location = '/?kxb=2';"]),
      '/': { body: '<!doctype html><p>launcher</p>',
        headers: sandboxed ? { 'Content-Security-Policy': 'sandbox allow-scripts' } : {} },
    });
    const win = await openWindow();
    try {
      for (let i = 0; i < 100 && !gets().includes('/?kxb=2'); ++i) await new Promise((r) => setTimeout(r, 100));
      await new Promise((r) => setTimeout(r, 1000));
      assert.deepEqual(gets(), [startPath, '/', startPath + '&kxb=1', '/?kxb=1', startPath + '&kxb=2', '/?kxb=2']);
    } finally {
      await win.browser.close();
    }
  });
}

test('15 s after the latest return the guard returns again', async () => {
  let launcher = 0;
  reset({
    '/app/graph': panelVisits(Array(4).fill("location = '/';")),
    '/': () => reportPage(++launcher === 4 ? "setTimeout(function () { location = '/home'; }, 13000);" : ''),
    '/home': { body: reportPage("setTimeout(function () { location = '/index.html'; }, 3000);") },
    '/index.html': { body: reportPage('') },
  });
  const win = await openWindow();
  try {
    await waitReport((r) => r.kind === 'panel' && r.n === 5, 45000);
    const landings = [];
    for (let i = 0; i < 4; ++i) landings.push(startPath, '/');
    assert.deepEqual(gets(), [...landings, '/home', '/index.html', startPath]);
  } finally {
    await win.browser.close();
  }
});

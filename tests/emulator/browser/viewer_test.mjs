// Browser test of the emulator's web viewer: a real davok-emulator, a small
// app on its real socket that paints the screen black when a key arrives,
// and Debian's Chromium driven by playwright-core.  Loads the page, presses
// a key, and checks that the panel in the page changed.
//
// usage: node viewer_test.mjs /path/to/davok-emulator
// Exit 0 pass, 1 fail, 77 skip (only when Chromium cannot start).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const emulatorPath = process.argv[2];
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'davok-viewer-test-'));
const socketPath = path.join(dir, 'display');
const logPath = path.join(dir, 'davok_debug.txt');
const errPath = path.join(dir, 'app_stderr.txt');
let emulator = null;
let context = null;

async function fail(msg) {
  console.error('FAIL: ' + msg);
  await cleanup();
  process.exit(1);
}
async function cleanup() {
  if (context) await context.close().catch(() => {});
  context = null;
  if (emulator && emulator.exitCode === null) {
    const exited = new Promise(r => emulator.once('exit', r));
    emulator.kill('SIGTERM');
    await exited;
  }
  fs.rmSync(dir, { recursive: true, force: true, maxRetries: 5 });
}
const sleep = ms => new Promise(r => setTimeout(r, ms));

let chromium;
try {
  ({ chromium } = require('playwright-core'));
} catch (e) {
  await fail('playwright-core is not installed; run scripts/setup (' + e.message + ')');
}

// ---- the emulator ----
fs.writeFileSync(logPath, 'hello from the app\n');
fs.writeFileSync(errPath, 'davok: app.lua:3: something went wrong\n');
const launcher = (process.env.DAVOK_TEST_LAUNCHER || '').split(' ').filter(Boolean);
const argv = [...launcher, emulatorPath, '--display', socketPath, '--no-shm', '--http', '0',
  '--app-log', logPath, '--app-stderr', errPath];
emulator = spawn(argv[0], argv.slice(1), { stdio: ['ignore', 'ignore', 'pipe'] });
let emuErr = '';
emulator.stderr.on('data', d => { emuErr += d; });
let port = 0;
for (let i = 0; i < 500 && !port; i++) {
  const m = /http:\/\/127\.0\.0\.1:(\d+)\//.exec(emuErr);
  if (m) port = Number(m[1]);
  else await sleep(10);
}
if (!port) await fail('the emulator did not start its viewer: ' + emuErr);
for (let i = 0; i < 500 && !fs.existsSync(socketPath); i++) await sleep(10);

// ---- a small app speaking the protocol ----
function request(op, fields) {
  const len = 4 + fields.length;
  const b = Buffer.alloc((len + 3) & ~3);
  b[0] = op; b[1] = 0; b.writeUInt16LE(len, 2);
  fields.copy(b, 4);
  return b;
}
function u32(...ws) { const b = Buffer.alloc(4 * ws.length); ws.forEach((w, i) => b.writeUInt32LE(w >>> 0, 4 * i)); return b; }
const app = net.createConnection(socketPath);
await new Promise((res, rej) => { app.once('connect', res); app.once('error', rej); });
let inbuf = Buffer.alloc(0);
const waiters = [];
app.on('data', d => { inbuf = Buffer.concat([inbuf, d]); pump(); });
function pump() {
  while (waiters.length && inbuf.length >= waiters[0].n) {
    const w = waiters.shift();
    const b = inbuf.subarray(0, w.n);
    inbuf = inbuf.subarray(w.n);
    w.resolve(Buffer.from(b));
  }
}
const read = n => new Promise(resolve => { waiters.push({ n, resolve }); pump(); });
const opening = Buffer.alloc(8); opening.writeUInt16LE(8, 2); opening.writeInt32LE(process.pid, 4);
app.write(opening);
const win = Buffer.alloc(24);
win.writeUInt32LE(1, 0); win.writeUInt16LE(600, 8); win.writeUInt16LE(800, 10); win.writeUInt32LE(0xFFFFFFFF, 12);
app.write(request(137, win));
const wid = (await read(6)).readUInt32LE(2);
app.write(request(127, Buffer.alloc(0)));
const gc = (await read(6)).readUInt32LE(2);
app.write(request(21, u32(wid, 0x208102)));
app.write(request(10, u32(wid)));
app.write(request(18, u32(wid)));
const keys = [];
(async () => {
  for (;;) {
    app.write(request(22, Buffer.alloc(0)));
    const ev = await read(46);
    if (ev.readInt16LE(0) !== 22) return;
    if (ev.readInt32LE(2) !== 8) continue;
    const key = ev.readUInt16LE(2 + 36);
    keys.push(key);
    // Paint everything black: 30 bands of 27 rows, then print it all.
    for (let y = 0; y < 800; y += 27) {
      const rows = Math.min(27, 800 - y);
      const f = Buffer.alloc(20 + rows * 2400);
      f.writeUInt32LE(wid, 0); f.writeUInt32LE(gc, 4);
      f.writeUInt16LE(y, 10); f.writeUInt16LE(600, 12); f.writeUInt16LE(rows, 14);
      app.write(request(135, f));
    }
    const p = Buffer.alloc(16); p.writeUInt16LE(600, 12); p.writeUInt16LE(800, 14);
    app.write(request(142, p));
  }
})();

// ---- the browser ----
const userDataDir = path.join(dir, 'chromium-profile');
try {
  context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    timeout: 60000,
  });
} catch (e) {
  console.log('SKIP: Chromium cannot start here: ' + String(e.message).split('\n')[0]);
  await cleanup();
  process.exit(77);
}

try {
  const page = context.pages()[0] || await context.newPage();
  await page.goto(`http://127.0.0.1:${port}/`);
  await page.waitForFunction(() => document.getElementById('panel').complete);
  const pixel = () => page.evaluate(() => {
    const img = document.getElementById('panel');
    const c = document.createElement('canvas');
    c.width = 600; c.height = 800;
    const ctx = c.getContext('2d');
    ctx.drawImage(img, 0, 0);
    return ctx.getImageData(300, 400, 1, 1).data[0];
  });
  if (await pixel() !== 255) await fail('the blank panel is not white');

  // The debug log and standard error panes show the app's files.
  await page.waitForFunction(() => document.getElementById('log').textContent.includes('hello from the app'),
    null, { timeout: 10000 });
  await page.waitForFunction(() => document.getElementById('stderr').textContent.includes('something went wrong'),
    null, { timeout: 10000 });

  // A key on the keyboard map reaches the app, which paints; the page shows it.
  await page.keyboard.press('PageDown');
  await page.waitForFunction(() => Number(document.getElementById('panel').dataset.seq) > 0, null, { timeout: 15000 });
  let value = 255;
  for (let i = 0; i < 50 && value !== 0; i++) { value = await pixel(); if (value !== 0) await sleep(100); }
  if (value !== 0) await fail('the panel did not turn black after the key, pixel ' + value);
  if (keys[0] !== 25) await fail('the app got key ' + keys[0] + ', expected 25 for PageDown');

  // The quit button sends 40.
  await page.click('#quit');
  for (let i = 0; i < 50 && keys.length < 2; i++) await sleep(100);
  if (keys[1] !== 40) await fail('the quit button sent ' + keys[1] + ', expected 40');
  console.log('PASS: panel changed after the key; keys seen: ' + keys.join(', '));
} catch (e) {
  await fail(String(e && e.stack || e));
}
app.destroy();
await cleanup();
process.exit(0);

// Many keys appearing one after another: a host that sends N "willAppear" events back to
// back and reads everything the plug-in sends. Reports the frames, the time until every key
// has its picture, and the plug-in's resident memory before, at its peak, after the burst
// and after every key disappeared.
//   node bench/keyburst.mjs <plug-in executable> <keys> [settle ms]
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { WebSocketServer } from 'ws';

const [executable, keysText = '500', settleText = '1500'] = process.argv.slice(2);
const keys = Number(keysText);
const settleMs = Number(settleText);
const runtimeDir = mkdtempSync(join(tmpdir(), 'keyburst-'));

const rssKiB = (pid, field = 'VmRSS') => {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(new RegExp(`${field}:\\s+(\\d+)`).exec(status)[1]);
};
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const server = new WebSocketServer({ host: '127.0.0.1', port: 0 });
await new Promise((resolve) => server.on('listening', resolve));
const child = spawn(
  executable,
  ['-port', String(server.address().port), '-pluginUUID', 'BURST', '-registerEvent',
    'registerPlugin', '-info', '{"devices":[]}'],
  {
    cwd: dirname(executable),
    env: { ...process.env, XDG_RUNTIME_DIR: runtimeDir, XDG_DATA_HOME: join(runtimeDir, 'data') },
    stdio: ['ignore', 'ignore', 'ignore'],
  },
);

const socket = await new Promise((resolve) => server.on('connection', resolve));
let frames = 0;
let images = 0;
let lastFrameAt = 0;
const pictured = new Set();
let allPicturedAt = 0;
let registered;
const registeredPromise = new Promise((resolve) => { registered = resolve; });
socket.on('message', (data) => {
  frames += 1;
  lastFrameAt = performance.now();
  const message = JSON.parse(data.toString());
  if (message.event === 'registerPlugin') registered();
  if (message.event === 'setImage') {
    images += 1;
    pictured.add(message.context);
    if (pictured.size === keys && !allPicturedAt) allPicturedAt = performance.now();
  }
});
await registeredPromise;
await sleep(300);
const rssStart = rssKiB(child.pid);

const started = performance.now();
for (let i = 0; i < keys; i += 1) {
  socket.send(JSON.stringify({
    event: 'willAppear',
    action: 'com.ambrell.lyrabell.nextslide',
    context: `K${i}`,
    device: 'D1',
    payload: { settings: {}, coordinates: { column: i % 8, row: Math.floor(i / 8) }, isInMultiAction: false },
  }));
}
let rssPeak = rssStart;
// Quiet for settleMs: the burst is over.
while (performance.now() - Math.max(lastFrameAt, started) < settleMs) {
  rssPeak = Math.max(rssPeak, rssKiB(child.pid));
  await sleep(20);
}
const rssAfterBurst = rssKiB(child.pid);
for (let i = 0; i < keys; i += 1) {
  socket.send(JSON.stringify({ event: 'willDisappear', action: 'com.ambrell.lyrabell.nextslide', context: `K${i}`, device: 'D1' }));
}
await sleep(settleMs);
const rssAfterDisappear = rssKiB(child.pid);
const hwm = rssKiB(child.pid, 'VmHWM');

child.kill('SIGTERM');
await new Promise((resolve) => child.on('exit', resolve));
server.close();
rmSync(runtimeDir, { recursive: true, force: true });
console.log(JSON.stringify({
  keys,
  frames,
  setImage: images,
  allPicturesMs: allPicturedAt ? Math.round(allPicturedAt - started) : null,
  lastFrameMs: Math.round(lastFrameAt - started),
  rssKiB: { start: rssStart, peak: Math.max(rssPeak, hwm), afterBurst: rssAfterBurst, afterDisappear: rssAfterDisappear },
}));

// A presenter's day, compressed: a paired plug-in under key presses, operator changes,
// list revisions, slide pictures, dropped links, server restarts, keys coming and going
// and the inspector opening and closing. Reports the plug-in's resident memory, open
// descriptors and threads after a warm-up and at the end, each after the same quiet
// settle, and exits 1 unless memory stays within 2 % and descriptors and threads are
// exactly where they were.
//   node bench/soak.mjs <plug-in executable> [minutes]
import { spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { DeckHost, infoDocument, newPluginUUID } from '../tools/deck-sim/host.mjs';
import { RemoteServer } from '../tools/remote-sim/server.mjs';

const [executableArg, minutesText = '10'] = process.argv.slice(2);
if (!executableArg) {
  console.error('usage: node bench/soak.mjs <plug-in executable> [minutes]');
  process.exit(2);
}
const executable = resolve(executableArg);
const soakMs = Number(minutesText) * 60_000;
const warmUpMs = Math.min(60_000, soakMs / 5);
const settleMs = 3_000;
const prefix = 'com.ambrell.lyrabell.';
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// ---- the presentation server, restartable on the same port
let server;
let serverPort = 0;
const startServer = async () => {
  server = new RemoteServer({ report: () => {} });
  serverPort = await server.listen(serverPort, '127.0.0.1');
};
await startServer();

// ---- the plug-in, finding the server through the stand-in DNS-SD library's network file
const folder = mkdtempSync(join(tmpdir(), 'soak-'));
const network = join(folder, 'network');
writeFileSync(network, `Soak\t127.0.0.1\t${serverPort}\n`);
const binDir = dirname(executable);
const info = infoDocument();
const device = info.devices[0].id;
const host = new DeckHost({ pluginUUID: newPluginUUID(), info });
const hostPort = await host.listen(0);
const child = spawn(
  executable,
  ['-port', String(hostPort), '-pluginUUID', host.pluginUUID, '-registerEvent',
    host.registerEvent, '-info', JSON.stringify(info)],
  {
    cwd: binDir,
    env: {
      ...process.env,
      XDG_RUNTIME_DIR: folder,
      XDG_DATA_HOME: join(folder, 'data'),
      LD_LIBRARY_PATH: join(binDir, '..', 'fake-dnssd', 'network'),
      VX_FAKE_DNSSD_NETWORK: network,
    },
    stdio: ['ignore', 'ignore', 'ignore'],
  },
);
let exited = false;
child.on('exit', () => { exited = true; });
await new Promise((resolve, reject) => {
  host.once('registered', resolve);
  setTimeout(() => reject(new Error('the plug-in did not register')), 10_000);
});

const send = (spec) => host.send(host.buildEvent({ device, ...spec }));
const press = (context) => {
  send({ event: 'keyDown', context });
  send({ event: 'keyUp', context });
};

// A deck page: the LB key and one key of every other kind.
const keys = ['lb', 'nextslide', 'prevslide', 'nextbuild', 'prevbuild', 'nextsched',
  'prevsched', 'slidestart', 'presstart', 'logo', 'black', 'clear', 'toggle', 'play', 'pause',
  'gotoslide', 'gotoschedule'].map((name, i) => ({
  context: `K-${name}`,
  action: prefix + name,
  coordinates: { column: i % 5, row: Math.floor(i / 5) },
}));
keys.push({ context: 'K-live', action: 'com.ambrell.lyrabelp.livepreview', coordinates: { column: 2, row: 3 } });
const appear = (key) => send({ event: 'willAppear', context: key.context, action: key.action,
  payload: { coordinates: key.coordinates } });
const disappear = (key) => send({ event: 'willDisappear', context: key.context, action: key.action });
for (const key of keys) appear(key);

const paired = () => [...server.sessions.values()].some((s) => s.paired);
const waitForPairing = async (ms = 15_000) => {
  for (const until = Date.now() + ms; Date.now() < until; await sleep(50)) {
    if (paired()) return true;
  }
  return false;
};
await sleep(500);
press('K-lb');
if (!(await waitForPairing())) throw new Error('the plug-in did not pair');

// ---- the day: each activity at its own pace
const counts = {};
const pick = (list) => list[Math.floor(Math.random() * list.length)];
const steps = ['K-nextslide', 'K-prevslide', 'K-nextbuild', 'K-prevbuild', 'K-nextsched',
  'K-prevsched', 'K-slidestart', 'K-presstart', 'K-toggle', 'K-play', 'K-pause'];
const screens = ['K-logo', 'K-black', 'K-clear'];
let restarting = false;
const activities = [
  { every: 100, name: 'press', run: () => press(pick(steps)) },
  { every: 700, name: 'screen', run: () => press(pick(screens)) },
  { every: 500, name: 'operator', run: () => server.setStatus({ slide_no: 1 + Math.floor(Math.random() * 2) }) },
  { every: 2_000, name: 'liveChange', run: () => server.liveChange() },
  { every: 5_000, name: 'scheduleEdit', run: () => server.scheduleChange({ op: 'edit', pres_no: 1 + Math.floor(Math.random() * 3), slide_no: 1 }) },
  { every: 7_000, name: 'inspector', run: async () => {
    send({ event: 'propertyInspectorDidAppear', context: 'K-lb', action: prefix + 'lb' });
    await sleep(300);
    send({ event: 'propertyInspectorDidDisappear', context: 'K-lb', action: prefix + 'lb' });
  } },
  { every: 11_000, name: 'pageChange', run: async () => {
    const some = keys.filter((k) => k.context !== 'K-lb').slice(0, 8);
    for (const key of some) disappear(key);
    await sleep(200);
    for (const key of some) appear(key);
  } },
  { every: 30_000, name: 'linkDrop', run: () => server.fault({ mode: 'close' }) },
  { every: 60_000, name: 'serverRestart', run: async () => {
    restarting = true;
    server.close();
    await sleep(1_500);
    await startServer();
    restarting = false;
  } },
];

const sample = () => ({
  rssKiB: Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${child.pid}/status`, 'utf8'))[1]),
  descriptors: readdirSync(`/proc/${child.pid}/fd`).length,
  threads: readdirSync(`/proc/${child.pid}/task`).length,
});
// Quiet, and paired again: the state the two samples compare.
const settled = async () => {
  while (restarting) await sleep(50);
  await waitForPairing(30_000);
  await sleep(settleMs);
  return sample();
};

let running = true;
const timers = activities.map((activity) => setInterval(async () => {
  if (!running || restarting) return;
  counts[activity.name] = (counts[activity.name] ?? 0) + 1;
  try {
    await activity.run();
  } catch (error) {
    counts[`${activity.name}Failed`] = (counts[`${activity.name}Failed`] ?? 0) + 1;
  }
}, activity.every));

const phase = async (ms) => {
  running = true;
  await sleep(ms);
  running = false;
  return settled();
};
const startedAt = Date.now();
const start = await phase(warmUpMs);
const end = await phase(soakMs - warmUpMs);
for (const timer of timers) clearInterval(timer);
const alive = !exited;

child.kill('SIGTERM');
if (!exited) await new Promise((resolve) => child.on('exit', resolve));
server.close();
host.shutdown?.();
rmSync(folder, { recursive: true, force: true });

const memoryRatio = end.rssKiB / start.rssKiB;
const flat = alive && Math.abs(memoryRatio - 1) <= 0.02 && end.descriptors === start.descriptors &&
  end.threads === start.threads;
console.log(JSON.stringify({
  minutes: Math.round((Date.now() - startedAt) / 6_000) / 10,
  activities: counts,
  start,
  end,
  memoryRatio: Math.round(memoryRatio * 1000) / 1000,
  alive,
  flat,
}, null, 1));
process.exit(flat ? 0 : 1);

// The Stream Deck host simulator: launch mode, host-like answers, and its
// line protocol.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { createInterface } from 'node:readline';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import WebSocket from 'ws';

const SIM = 'tools/deck-sim/deck-sim.mjs';
const FAKE_PLUGIN = fileURLToPath(new URL('./fixtures/fake-plugin.mjs', import.meta.url));

// Runs the simulator; `next(predicate)` resolves with the first event line
// after those already taken that matches.
function startSim(args) {
  const child = spawn(process.execPath, [SIM, ...args], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = [];
  const waiters = [];
  createInterface({ input: child.stdout }).on('line', (line) => {
    lines.push(JSON.parse(line));
    for (const waiter of [...waiters]) waiter();
  });
  let cursor = 0;
  const next = (predicate) =>
    new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('no matching event')), 20000);
      const check = () => {
        while (cursor < lines.length) {
          const line = lines[cursor++];
          if (predicate(line)) {
            clearTimeout(timer);
            waiters.splice(waiters.indexOf(check), 1);
            resolve(line);
            return;
          }
        }
      };
      waiters.push(check);
      check();
    });
  const command = (cmd) => child.stdin.write(JSON.stringify(cmd) + '\n');
  const stop = async () => {
    child.stdin.end();
    if (child.exitCode === null) await once(child, 'exit');
  };
  return { child, next, command, stop, lines };
}

const is = (name) => (line) => line.event === name;

test('launches the plug-in with the four options of a Linux host', async () => {
  const sim = startSim(['--', process.execPath, FAKE_PLUGIN]);
  const listening = await sim.next(is('listening'));
  assert.deepEqual(listening.args.filter((_, i) => i % 2 === 0),
    ['-port', '-pluginUUID', '-registerEvent', '-info']);
  assert.equal(listening.args[1], String(listening.port));
  assert.match(listening.pluginUUID, /^[0-9A-F]{32}$/);
  const info = JSON.parse(listening.args[7]);
  assert.equal(info.application.platform, 'linux');
  assert.equal(info.application.font, 'ui-sans-serif');
  assert.match(info.devices[0].id, /-/);
  assert.deepEqual(Object.keys(info.devices[0].size), ['columns', 'rows']);
  assert.ok(info.plugin.uuid && info.plugin.version && info.colors.highlightColor);

  await sim.next(is('launched'));
  const registered = await sim.next(is('registered'));
  assert.equal(registered.ok, true);
  const log = await sim.next((line) => line.event === 'log' && line.line.startsWith('options '));
  assert.equal(JSON.parse(log.line.slice(8))['-info'], listening.args[7]);

  sim.command({ cmd: 'kill', signal: 'SIGTERM' });
  const exit = await sim.next(is('exit'));
  assert.equal(exit.code, 0);
  await sim.stop();
});

test('--language sets the language of the information document, with or without --info', async () => {
  for (const [args, expected] of [
    [[], { language: 'en', platform: 'linux' }],
    [['--language', 'de'], { language: 'de', platform: 'linux' }],
    [['--info', JSON.stringify({ application: { language: 'fr', platform: 'mac' } }), '--language', 'ja'],
      { language: 'ja', platform: 'mac' }],
  ]) {
    const sim = startSim(['--no-launch', ...args]);
    const listening = await sim.next(is('listening'));
    const { application } = JSON.parse(listening.args[7]);
    assert.deepEqual([application.language, application.platform], [expected.language, expected.platform], args.join(' '));
    assert.deepEqual(listening.info.application, application);
    await sim.stop();
  }
});

test('answers settings requests as a host does', async () => {
  const sim = startSim(['--no-launch']);
  const { port, pluginUUID, registerEvent, info } = await sim.next(is('listening'));
  const socket = new WebSocket(`ws://127.0.0.1:${port}`);
  const inbox = [];
  const waiting = [];
  socket.on('message', (data) => {
    inbox.push(JSON.parse(data));
    waiting.splice(0).forEach((wake) => wake());
  });
  const receive = async () => {
    while (inbox.length === 0) await new Promise((wake) => waiting.push(wake));
    return inbox.shift();
  };
  await once(socket, 'open');
  socket.send(JSON.stringify({ event: registerEvent, uuid: pluginUUID }));
  await sim.next(is('registered'));

  sim.command({ cmd: 'event', event: 'willAppear', context: 'K1',
    action: 'com.ambrell.lyrabell.gotoslide', payload: { settings: { goto: '3' } } });
  const appear = await receive();
  assert.equal(appear.device, info.devices[0].id);
  assert.deepEqual(appear.payload.settings, { goto: '3' });
  assert.equal(appear.payload.isInMultiAction, false);

  socket.send(JSON.stringify({ event: 'setSettings', context: 'K1', payload: { goto: '9' } }));
  socket.send(JSON.stringify({ event: 'getSettings', context: 'K1' }));
  const settings = await receive();
  assert.equal(settings.event, 'didReceiveSettings');
  assert.equal(settings.action, 'com.ambrell.lyrabell.gotoslide');
  assert.deepEqual(settings.payload.settings, { goto: '9' });

  sim.command({ cmd: 'event', event: 'keyDown', context: 'K1' });
  const keyDown = await receive();
  assert.deepEqual([keyDown.event, keyDown.context, keyDown.payload.settings],
    ['keyDown', 'K1', { goto: '9' }]);

  sim.command({ cmd: 'event', event: 'deviceDidConnect' });
  const device = await receive();
  assert.equal(device.deviceInfo.name, info.devices[0].name);

  sim.command({ cmd: 'close', code: 1000, id: 7 });
  assert.equal((await sim.next(is('done'))).id, 7);
  const closed = await sim.next(is('closed'));
  assert.equal(closed.code, 1000);
  await sim.stop();
});

test('reports commands it cannot carry out', async () => {
  const sim = startSim(['--no-launch']);
  await sim.next(is('listening'));
  sim.command({ cmd: 'send', message: {}, id: 1 });
  assert.equal((await sim.next(is('done'))).ok, false);
  sim.command({ cmd: 'nonsense' });
  assert.match((await sim.next(is('error'))).message, /unknown command/);
  await sim.stop();
});

// The host simulator as the property inspector's host, and its interactive
// page: the virtual deck's keys, presses, and the files it serves.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { test } from 'node:test';
import WebSocket from 'ws';

const SIM = 'tools/deck-sim/deck-sim.mjs';
const GOTO = 'com.ambrell.lyrabell.gotoslide';
const DEADLINE_MS = 20000;

function startSim(args) {
  const child = spawn(process.execPath, [SIM, ...args], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = [];
  const waiters = new Set();
  createInterface({ input: child.stdout }).on('line', (line) => {
    lines.push(JSON.parse(line));
    for (const waiter of [...waiters]) waiter();
  });
  let cursor = 0;
  const next = (predicate) =>
    new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        waiters.delete(check);
        reject(new Error('no matching event'));
      }, DEADLINE_MS);
      function check() {
        while (cursor < lines.length) {
          const line = lines[cursor++];
          if (predicate(line)) {
            clearTimeout(timer);
            waiters.delete(check);
            resolve(line);
            return;
          }
        }
      }
      waiters.add(check);
      check();
    });
  const command = (cmd) => child.stdin.write(JSON.stringify(cmd) + '\n');
  const stop = async () => {
    if (child.exitCode !== null) return;
    const exited = once(child, 'exit');
    child.kill('SIGTERM');
    await exited;
  };
  return { child, next, command, stop };
}

const is = (name) => (line) => line.event === name;

// A WebSocket peer that queues what it receives; `receive(predicate)` takes
// the first queued message that matches.
async function peer(port) {
  const socket = new WebSocket(`ws://127.0.0.1:${port}`);
  const inbox = [];
  const wake = new Set();
  socket.on('message', (data) => {
    inbox.push(JSON.parse(data));
    for (const w of [...wake]) w();
  });
  await once(socket, 'open');
  const receive = (predicate = () => true) =>
    new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('nothing matching arrived')), DEADLINE_MS);
      const check = () => {
        const index = inbox.findIndex(predicate);
        if (index < 0) return;
        clearTimeout(timer);
        wake.delete(check);
        resolve(inbox.splice(index, 1)[0]);
      };
      wake.add(check);
      check();
    });
  const send = (message) => socket.send(JSON.stringify(message));
  return { socket, receive, send, inbox };
}

const named = (event) => (message) => message.event === event;

function get(port, path) {
  return new Promise((resolve, reject) => {
    http
      .get({ host: '127.0.0.1', port, path }, (res) => {
        const chunks = [];
        res.on('data', (chunk) => chunks.push(chunk));
        res.on('end', () =>
          resolve({ status: res.statusCode, type: res.headers['content-type'], body: Buffer.concat(chunks).toString() }),
        );
      })
      .on('error', reject);
  });
}

test('routes a property-inspector page to the plug-in and back', async () => {
  const sim = startSim(['--no-launch']);
  const { port, pluginUUID, registerEvent } = await sim.next(is('listening'));
  const plugin = await peer(port);
  plugin.send({ event: registerEvent, uuid: pluginUUID });
  await sim.next(is('registered'));
  sim.command({ cmd: 'event', event: 'willAppear', context: 'K1', action: GOTO });
  await plugin.receive(named('willAppear'));

  const inspector = await peer(port);
  inspector.send({ event: 'registerPropertyInspector', uuid: 'K1' });
  const appeared = await plugin.receive(named('propertyInspectorDidAppear'));
  assert.deepEqual([appeared.context, appeared.action], ['K1', GOTO]);

  inspector.send({ action: GOTO, event: 'sendToPlugin', context: 'K1', payload: { slide: '12' } });
  const toPlugin = await plugin.receive(named('sendToPlugin'));
  assert.deepEqual(toPlugin, { action: GOTO, event: 'sendToPlugin', context: 'K1', payload: { slide: '12' } });

  plugin.send({ event: 'sendToPropertyInspector', context: 'K1', payload: { goto: '7' } });
  const toInspector = await inspector.receive(named('sendToPropertyInspector'));
  assert.deepEqual(toInspector, {
    action: GOTO,
    event: 'sendToPropertyInspector',
    context: 'K1',
    payload: { goto: '7' },
  });
  plugin.send({ event: 'setSettings', context: 'K1', payload: { command: 'slide', value: '7', context: 'K1' } });
  const settings = await inspector.receive(named('didReceiveSettings'));
  assert.equal(settings.payload.settings.value, '7');

  // The page's connection takes no commands meant for the plug-in, and its
  // frames are not the plug-in's.
  sim.command({ cmd: 'event', event: 'keyDown', context: 'K1' });
  await plugin.receive(named('keyDown'));
  sim.command({ cmd: 'messages' });
  const { messages } = await sim.next(is('messages'));
  assert.ok(messages.every((record) => record.message?.event !== 'registerPropertyInspector'));
  assert.ok(inspector.inbox.every((message) => message.event !== 'keyDown'));

  inspector.socket.close();
  const gone = await plugin.receive(named('propertyInspectorDidDisappear'));
  assert.equal(gone.context, 'K1');
  plugin.socket.close();
  await sim.stop();
});

test('interactive page: twenty keys and a dial, presses, pictures, and files only from the bundle', async () => {
  const bundle = mkdtempSync(join(tmpdir(), 'deck-sim-bundle-'));
  mkdirSync(join(bundle, 'pi'));
  writeFileSync(join(bundle, 'pi', 'goto.html'), '<!doctype html><title>goto</title>');
  writeFileSync(
    join(bundle, 'manifest.json'),
    JSON.stringify({ Actions: [{ UUID: GOTO, Name: 'Go to Slide', PropertyInspectorPath: 'pi/goto.html', States: [{ Image: 'images/keys/gotoslide' }] }] }),
  );
  const sim = startSim(['--no-launch', '--interactive', '--bundle', bundle]);
  const { port, pluginUUID, registerEvent } = await sim.next(is('listening'));
  const { port: pagePort, url } = await sim.next(is('page'));
  assert.equal(url, `http://127.0.0.1:${pagePort}/`);
  // Interactive mode outlives its input.
  sim.child.stdin.end();

  const plugin = await peer(port);
  plugin.send({ event: registerEvent, uuid: pluginUUID });
  await plugin.receive(named('deviceDidConnect'));
  const appeared = [];
  while (appeared.length < 21) appeared.push(await plugin.receive(named('willAppear')));
  const keys = appeared.filter((k) => k.payload.controller !== 'Encoder');
  const places = new Set(keys.map((k) => `${k.payload.coordinates.column},${k.payload.coordinates.row}`));
  assert.equal(places.size, 20);
  assert.equal(new Set(appeared.map((k) => k.context)).size, 21);
  const dialKey = appeared.find((k) => k.payload.controller === 'Encoder');
  assert.equal(dialKey?.action, 'com.ambrell.lyrabell.dial');
  assert.ok(keys.some((k) => k.action === 'com.ambrell.lyrabell.lb'));
  const gotoKey = keys.find((k) => k.action === GOTO);

  const page = new WebSocket(`ws://127.0.0.1:${pagePort}/deck`);
  const [first] = await once(page, 'message');
  const deck = JSON.parse(first);
  assert.deepEqual([deck.type, deck.columns, deck.rows, deck.keys.length, deck.dials.length],
    ['deck', 5, 4, 20, 1]);
  assert.equal(deck.inspector.port, port);
  const shown = deck.keys.find((k) => k.context === gotoKey.context);
  assert.deepEqual([shown.name, shown.inspector], ['Go to Slide', 'bundle/pi/goto.html']);

  plugin.send({ event: 'setTitle', context: gotoKey.context, payload: { title: 'Goto 4', target: 0 } });
  const [update] = await once(page, 'message');
  assert.deepEqual(JSON.parse(update).key.title, 'Goto 4');

  page.send(JSON.stringify({ type: 'press', context: gotoKey.context }));
  const down = await plugin.receive(named('keyDown'));
  const up = await plugin.receive(named('keyUp'));
  assert.deepEqual([down.context, up.context, down.action], [gotoKey.context, gotoKey.context, GOTO]);

  // The dial: the strip takes the plug-in's feedback, item by item; the page's gestures
  // reach the plug-in as the host's dial events.
  // Both updates may arrive in one read, so the page's messages are collected as they come.
  let strip;
  const stripShows = new Promise((resolve) => {
    const take = (message) => {
      strip = JSON.parse(message).key;
      if (strip?.feedback?.slide !== '3/4') return;
      page.off('message', take);
      resolve();
    };
    page.on('message', take);
  });
  plugin.send({ event: 'setFeedback', context: dialKey.context, payload: { slide: '2/4', slidetitle: 'Grüße' } });
  plugin.send({ event: 'setFeedback', context: dialKey.context, payload: { slide: '3/4' } });
  await stripShows;
  assert.deepEqual(strip.feedback, { slide: '3/4', slidetitle: 'Grüße' });
  page.send(JSON.stringify({ type: 'dial', context: dialKey.context, gesture: 'rotate', ticks: -2 }));
  const rotate = await plugin.receive(named('dialRotate'));
  assert.deepEqual([rotate.context, rotate.action, rotate.payload.ticks], [dialKey.context, dialKey.action, -2]);
  page.send(JSON.stringify({ type: 'dial', context: dialKey.context, gesture: 'press' }));
  await plugin.receive(named('dialDown'));
  await plugin.receive(named('dialUp'));
  page.send(JSON.stringify({ type: 'dial', context: dialKey.context, gesture: 'touch' }));
  assert.equal((await plugin.receive(named('touchTap'))).context, dialKey.context);

  const home = await get(pagePort, '/');
  assert.equal(home.status, 200);
  assert.match(home.type, /text\/html/);
  assert.equal((await get(pagePort, '/bundle/pi/goto.html')).status, 200);
  for (const path of ['/bundle/../package.json', '/bundle/..%2f..%2fpackage.json', '/bundle/%2e%2e/package.json',
    '/..%2fpackage.json']) {
    assert.equal((await get(pagePort, path)).status, 404, path);
  }
  // No presentation simulator was given.
  assert.equal((await get(pagePort, '/presentation/state')).status, 404);

  page.close();
  plugin.socket.close();
  await sim.stop();
  assert.equal(sim.child.exitCode, 0);
});

test('interactive page: the keys named in the host\'s language from the bundle\'s file, else the manifest\'s', async () => {
  const bundle = mkdtempSync(join(tmpdir(), 'deck-sim-bundle-'));
  writeFileSync(
    join(bundle, 'manifest.json'),
    JSON.stringify({ Actions: [
      { UUID: GOTO, Name: 'Go to Slide', Tooltip: 'Goes to the slide' },
      { UUID: 'com.ambrell.lyrabell.lb', Name: 'Connect', Tooltip: 'Connects' },
    ] }),
  );
  // A file without the connect key's texts: those stay the manifest's.
  writeFileSync(join(bundle, 'de.json'), JSON.stringify({ [GOTO]: { Name: 'Gehe zu Folie', Tooltip: 'Springt zur Folie' } }));
  for (const [language, expected] of [
    ['de', { goto: ['Gehe zu Folie', 'Springt zur Folie'], lb: ['Connect', 'Connects'] }],
    ['ko', { goto: ['Go to Slide', 'Goes to the slide'], lb: ['Connect', 'Connects'] }],
  ]) {
    const sim = startSim(['--no-launch', '--interactive', '--bundle', bundle, '--language', language]);
    const { port: pagePort } = await sim.next(is('page'));
    const page = new WebSocket(`ws://127.0.0.1:${pagePort}/deck`);
    const deck = JSON.parse((await once(page, 'message'))[0]);
    assert.equal(deck.inspector.info.application.language, language);
    const key = (action) => deck.keys.find((k) => k.action === action);
    assert.deepEqual([key(GOTO).name, key(GOTO).tooltip], expected.goto, language);
    assert.deepEqual([key('com.ambrell.lyrabell.lb').name, key('com.ambrell.lyrabell.lb').tooltip], expected.lb, language);
    page.close();
    await sim.stop();
  }
});

// A remote-sim with its state view, for the page's presentation views.
async function startRemote(args = []) {
  const child = spawn(process.execPath, ['tools/remote-sim/main.mjs', '--port', '0', '--http', '0', ...args], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const [line] = await once(createInterface({ input: child.stdout }), 'line');
  const { port, http: httpPort } = JSON.parse(line);
  return { child, port, url: `http://127.0.0.1:${httpPort}`, stop: () => child.stdin.end() };
}

test('interactive page: the main and the backup server side by side, each stopped and started from the page', async () => {
  const main = await startRemote(['--http-control']);
  const backup = await startRemote(['--http-control']);
  const sim = startSim(['--no-launch', '--interactive', '--remote-http', main.url, '--backup-http', backup.url]);
  try {
    const { port: pagePort } = await sim.next(is('page'));
    const page = new WebSocket(`ws://127.0.0.1:${pagePort}/deck`);
    const deck = JSON.parse((await once(page, 'message'))[0]);
    assert.deepEqual([deck.presentation, deck.backup], [true, true]);
    page.close();

    const post = (path) => fetch(`http://127.0.0.1:${pagePort}${path}`, { method: 'POST' });
    const listening = async (path) => JSON.parse((await get(pagePort, path)).body).listening;
    for (const [prefix, stopped, running] of [
      ['/presentation/', main, backup],
      ['/presentation/backup/', backup, main],
    ]) {
      const other = prefix === '/presentation/' ? '/presentation/backup/' : '/presentation/';
      assert.equal((await post(`${prefix}stop`)).status, 200, prefix);
      assert.equal(await listening(`${prefix}state`), false, prefix);
      assert.equal(await listening(`${other}state`), true, `${prefix}: the other one runs on`);
      assert.equal((await get(pagePort, `${prefix}current.jpg`)).type, 'image/jpeg');
      assert.equal((await post(`${prefix}start`)).status, 200, prefix);
      assert.equal(await listening(`${prefix}state`), true, prefix);
      assert.ok(stopped.port !== running.port);
    }
    // Nothing else of a view is reached, and the page's files are not written to.
    assert.equal((await post('/presentation/rows')).status, 405);
    assert.equal((await get(pagePort, '/presentation/backup/image/x.jpg')).status, 404);
  } finally {
    await sim.stop();
    main.stop();
    backup.stop();
  }
});

#!/usr/bin/env node
// Stream Deck host simulator, driven by tests over JSON lines.
//
//   node tools/deck-sim/deck-sim.mjs [options] <plug-in executable> [extra args...]
//   node tools/deck-sim/deck-sim.mjs --no-launch [options]
//
// Options: --port N (0: any free port), --uuid ID, --register-event NAME,
// --info JSON (the whole "-info" document), --language LANG (its
// application.language, as the host's own language: en, de, ja, ...; default en),
// --cwd DIR (the plug-in's working
// folder; default: the executable's folder), --no-auto-reply (do not answer
// getSettings/getGlobalSettings), --plugin-stderr read|unread|closed (the
// plug-in's standard error: read as log lines (default), a pipe nobody reads,
// or a pipe whose reading end is closed at once).
//
// --interactive also serves a page on 127.0.0.1 (--http-port N, default any
// free port) with a virtual deck of 20 keys and a dial; --bundle DIR gives the plug-in's
// bundle folder (manifest, inspector pages; default: the executable's folder),
// --remote-http URL remote-sim's state view for the presentation panel,
// --backup-http URL a second one's, the backup server shown beside it. The
// page's address comes as the event {"event":"page","url":...}. In this mode
// the simulator runs until SIGINT or SIGTERM, also when stdin ends.
//
// stdin, one JSON object per line:
//   {"cmd":"send","message":{...}}          a text frame with the message
//   {"cmd":"sendRaw","text":"...","binary":false}
//   {"cmd":"event","event":"keyDown","context":"...",...}
//                                          an event in the host's shape
//   {"cmd":"ping","data":"..."}   {"cmd":"close","code":1000,"reason":""}
//   {"cmd":"terminate"}                     drop TCP without a close frame
//   {"cmd":"kill","signal":"SIGTERM"}       signal the plug-in
//   {"cmd":"messages"}                      every frame received so far
//   {"cmd":"quit"}
// Any command may carry "id"; it is answered with {"event":"done","id":...}.
//
// stdout, one JSON object per line: listening, launched, connected,
// registered, message, sent, pong, closed, inspector (a property-inspector
// page registered, sent a message, or closed), log (a line of the plug-in's
// standard error), stdout, exit, messages, done, error; with --interactive
// also page, pressed and dialed.
import { spawn } from 'node:child_process';
import { dirname, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { parseArgs } from 'node:util';

import { DeckHost, REGISTER_EVENT, infoDocument, newPluginUUID } from './host.mjs';
import { InteractiveDeck } from './interactive.mjs';

function emit(event) {
  process.stdout.write(JSON.stringify(event) + '\n');
}

const { values: options, positionals } = parseArgs({
  allowPositionals: true,
  strict: true,
  options: {
    'no-launch': { type: 'boolean', default: false },
    interactive: { type: 'boolean', default: false },
    port: { type: 'string', default: '0' },
    uuid: { type: 'string' },
    'register-event': { type: 'string', default: REGISTER_EVENT },
    info: { type: 'string' },
    language: { type: 'string' },
    cwd: { type: 'string' },
    'no-auto-reply': { type: 'boolean', default: false },
    'plugin-stderr': { type: 'string', default: 'read' },
    'http-port': { type: 'string', default: '0' },
    bundle: { type: 'string' },
    'remote-http': { type: 'string' },
    'backup-http': { type: 'string' },
  },
});

const launch = !options['no-launch'];
if (launch && positionals.length === 0) {
  process.stderr.write('deck-sim: give the plug-in executable, or --no-launch\n');
  process.exit(2);
}

const pluginUUID = options.uuid ?? newPluginUUID();
const info = options.info !== undefined ? JSON.parse(options.info) : infoDocument();
if (options.language !== undefined) info.application = { ...info.application, language: options.language };
const infoText = JSON.stringify(info);
const host = new DeckHost({
  pluginUUID,
  registerEvent: options['register-event'],
  info,
  autoReply: !options['no-auto-reply'],
});

for (const name of ['connected', 'registered', 'message', 'sent', 'pong', 'closed', 'socketError',
  'inspector']) {
  host.on(name, (details) => emit({ event: name, ...details }));
}

let child = null;
let deck = null; // the page of --interactive
let childRunning = false;

function forwardLines(stream, event) {
  createInterface({ input: stream, crlfDelay: Infinity }).on('line', (line) =>
    emit({ event, line }),
  );
}

function startPlugin(args) {
  const executable = resolve(positionals[0]);
  child = spawn(executable, [...positionals.slice(1), ...args], {
    cwd: options.cwd ?? dirname(executable),
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  childRunning = true;
  child.once('spawn', () => emit({ event: 'launched', pid: child.pid }));
  child.once('error', (error) => emit({ event: 'error', message: `launch: ${error.message}` }));
  forwardLines(child.stdout, 'stdout');
  const stderrMode = options['plugin-stderr'];
  if (stderrMode === 'closed') {
    child.stderr.destroy();
  } else if (stderrMode === 'unread') {
    // Read no further than the stream's own buffer: the pipe fills and stays full.
    child.stderr.pause();
  } else {
    forwardLines(child.stderr, 'log');
  }
  // 'close' comes after the plug-in's output has been read to its end.
  child.once('close', (code, signal) => {
    childRunning = false;
    emit({ event: 'exit', code, signal });
  });
}

const commands = {
  send: (c) => host.send(c.message),
  sendRaw: (c) => host.sendRaw(String(c.text ?? ''), Boolean(c.binary)),
  event: (c) => {
    const { cmd, id, ...spec } = c;
    return host.send(host.buildEvent(spec));
  },
  ping: (c) => host.ping(c.data ?? ''),
  close: (c) => host.close(c.code, c.reason),
  terminate: () => host.terminate(),
  kill: (c) => childRunning && child.kill(c.signal ?? 'SIGTERM'),
  messages: () => {
    emit({ event: 'messages', messages: host.received });
    return true;
  },
  quit: () => {
    shutdown();
    return true;
  },
};

function handleLine(line) {
  if (line.trim() === '') return;
  let command;
  try {
    command = JSON.parse(line);
  } catch (error) {
    emit({ event: 'error', message: `not JSON: ${error.message}`, line });
    return;
  }
  const run = commands[command.cmd];
  if (!run) {
    emit({ event: 'error', message: `unknown command ${command.cmd}`, id: command.id });
    return;
  }
  let ok;
  try {
    ok = Boolean(run(command));
  } catch (error) {
    emit({ event: 'error', message: `${command.cmd}: ${error.message}`, id: command.id });
    return;
  }
  if (!ok) emit({ event: 'error', message: `${command.cmd}: not possible now`, id: command.id });
  if (command.id !== undefined) emit({ event: 'done', id: command.id, cmd: command.cmd, ok });
}

let shuttingDown = false;
async function shutdown() {
  if (shuttingDown) return;
  shuttingDown = true;
  if (childRunning) {
    const ended = new Promise((done) => child.once('close', done));
    child.kill('SIGTERM');
    const timer = setTimeout(() => childRunning && child.kill('SIGKILL'), 3000);
    await ended;
    clearTimeout(timer);
  }
  await deck?.close();
  await host.shutdown();
  process.exit(0);
}

// The test that drives us is gone or done: take the plug-in down with us.
process.on('SIGTERM', shutdown);
process.on('SIGINT', shutdown);

const port = await host.listen(Number(options.port));
const args = [
  '-port', String(port),
  '-pluginUUID', pluginUUID,
  '-registerEvent', options['register-event'],
  '-info', infoText,
];
emit({
  event: 'listening',
  port,
  pluginUUID,
  registerEvent: options['register-event'],
  info,
  args,
  launch,
  interactive: options.interactive,
});

if (options.interactive) {
  deck = new InteractiveDeck({
    host,
    hostPort: port,
    bundleDir:
      options.bundle ?? (positionals.length ? dirname(resolve(positionals[0])) : undefined),
    remoteHttp: options['remote-http'],
    backupHttp: options['backup-http'],
    emit,
  });
  const pagePort = await deck.listen(Number(options['http-port']));
  emit({ event: 'page', url: `http://127.0.0.1:${pagePort}/`, port: pagePort });
}

// A driving test that ends its input is done with us; an interactive session
// is ended by a signal.
createInterface({ input: process.stdin, crlfDelay: Infinity })
  .on('line', handleLine)
  .on('close', () => options.interactive || shutdown());

if (launch) startPlugin(args);

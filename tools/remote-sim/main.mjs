#!/usr/bin/env node
// Simulated remote-control server of the presentation product.
//
//   node tools/remote-sim/main.mjs [--port N] [--host H] [--http N] [--http-control]
//                                  [--log json|text] [--heartbeat MS] [--view-only] [--no-pair]
//
// With --log json (the default) it is driven over stdin/stdout with JSON lines and
// ends when stdin closes; with --log text it writes a readable log and runs until it
// is stopped. SIGUSR2 stops the server as a machine going away, the next one starts
// it again. README.md beside this file lists the commands and events.
import readline from 'node:readline';
import {parseArgs} from 'node:util';
import {RemoteServer} from './server.mjs';
import {jsonReporter, runCommand, textReporter} from './control.mjs';
import {startStateView} from './http.mjs';

const {values: opts} = parseArgs({
  options: {
    port: {type: 'string', default: '0'},
    host: {type: 'string', default: '127.0.0.1'},
    http: {type: 'string'},
    'http-control': {type: 'boolean', default: false},
    log: {type: 'string', default: 'json'},
    heartbeat: {type: 'string', default: '0'},
    'view-only': {type: 'boolean', default: false},
    'no-pair': {type: 'boolean', default: false},
  },
});

const driven = opts.log !== 'text';
const report = driven ? jsonReporter(process.stdout) : textReporter(process.stdout);
const server = new RemoteServer({
  report,
  heartbeatMs: Number(opts.heartbeat),
  viewOnly: opts['view-only'],
  autoPair: !opts['no-pair'],
});

let stateView;
try {
  const port = await server.listen(Number(opts.port), opts.host);
  const listening = {event: 'listening', port};
  if (opts.http !== undefined) {
    stateView =
        await startStateView(server, Number(opts.http), opts.host, {control: opts['http-control']});
    listening.http = stateView.port;
  }
  report(listening);
} catch (e) {
  report({event: 'error', message: e.message});
  process.exit(1);
}

function stop() {
  server.close();
  stateView?.close();
  process.exit(0);
}

process.on('SIGTERM', stop);
process.on('SIGINT', stop);
process.on('SIGUSR2', () => {
  if (server.listening)
    server.stop();
  else
    server.start().catch((e) => report({event: 'error', message: e.message}));
});

const commands = readline.createInterface({input: process.stdin, crlfDelay: Infinity});
commands.on('line', (line) => {
  if (!line.trim()) return;
  const reply = runCommand(server, line);
  if (reply instanceof Promise)
    reply.then(report);
  else
    report(reply);
});
// A test's driver that goes away takes the simulator with it.
if (driven) commands.on('close', stop);

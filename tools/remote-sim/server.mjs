// The TCP server: accepts clients, keeps the show and the fault settings, and offers
// the operator's side (the driver's commands) as methods.
import net from 'node:net';
import {Show} from './show.mjs';
import {Session, statusMessage} from './session.mjs';
import {MAX_LINE, encodeLine, jsonText} from './wire.mjs';

// Lines a client must drop without losing its place.
const GARBAGE = [
  Buffer.from('this is not JSON\r\n'),
  Buffer.from('[1,2,3]\r\n'),
  Buffer.from('"action"\r\n'),
  Buffer.from('{"noaction":true}\r\n'),
  Buffer.from('{"action":""}\r\n'),
  Buffer.from('{"action":5}\r\n'),
  Buffer.from('{"action":"status","logo":true,"rectype":1.5}\r\n'),
  Buffer.from('{"action":"status","logo":true\r\n'),
  Buffer.from([0xff, 0xfe, 0x80, 0x7b, 0x7d, 0x0d, 0x0a]),
  Buffer.from('\r\n'),
  Buffer.from('{"action":"slideInfo","rectype":"x","pres_rowid":true,"title":7}\n'),
];

const PAYLOAD_ACTIONS = ['ScheduleData', 'LiveData', 'slideImage', 'currentImage'];

export class RemoteServer {
  constructor({report, heartbeatMs = 0, viewOnly = false, autoPair = true}) {
    this.report = report;
    this.show = new Show();
    this.show.state.viewOnly = viewOnly;
    this.autoPair = autoPair;
    this.silent = false;
    this.payloadFaults = [];
    this.sessions = new Map();
    this.nextId = 1;
    this.tcp = net.createServer((socket) => this.accept(socket));
    if (heartbeatMs > 0) {
      this.heartbeat = setInterval(() => {
        for (const s of this.sessions.values())
          if (s.connected && !s.quiet) s.send({action: 'heartbeat'});
      }, heartbeatMs);
    }
  }

  listen(port, host) {
    return new Promise((resolve, reject) => {
      this.tcp.once('error', reject);
      this.tcp.listen(port, host, () => {
        this.tcp.off('error', reject);
        this.address = {port: this.tcp.address().port, host};
        resolve(this.address.port);
      });
    });
  }

  get listening() { return this.tcp.listening; }

  // The machine going away: every connection is reset and none is taken until start();
  // the show keeps its place, as a restarted machine's schedule would.
  stop() {
    if (!this.tcp.listening) return {listening: false};
    for (const s of this.sessions.values()) s.close(true);
    this.tcp.close();
    this.report({event: 'stopped', port: this.address.port});
    return {listening: false};
  }

  // Listens again on the port and address of the first start.
  async start() {
    if (this.tcp.listening || !this.address) return {listening: this.tcp.listening};
    const port = await this.listen(this.address.port, this.address.host);
    this.report({event: 'listening', port, again: true});
    return {listening: true};
  }

  accept(socket) {
    const session = new Session(this, socket, this.nextId++);
    this.sessions.set(session.id, session);
    this.report({
      event: 'client',
      state: 'connected',
      client: session.id,
      remote: `${socket.remoteAddress}:${socket.remotePort}`,
    });
  }

  sessionClosed(session) {
    this.sessions.delete(session.id);
    this.report({event: 'client', state: 'closed', client: session.id});
  }

  // Runs a change and reports the new state when the visible state changed.
  changing(apply) {
    const before = JSON.stringify(this.show.view());
    const result = apply();
    const after = this.show.view();
    if (JSON.stringify(after) !== before) this.report({event: 'changed', state: after});
    return result;
  }

  // Sends the status to every paired client, each with its own counter unless the
  // operator gives one.
  broadcastStatus(requestrev) {
    for (const s of this.sessions.values())
      if (s.paired && !s.quiet) s.sendStatus(requestrev ?? s.requestrev);
  }

  takePayloadFault(action) {
    const at = this.payloadFaults.findIndex((f) => !f.action || f.action === action);
    return at < 0 ? null : this.payloadFaults.splice(at, 1)[0];
  }

  targets(client) {
    if (client === undefined) return [...this.sessions.values()];
    const s = this.sessions.get(client);
    if (!s) throw new Error(`no client ${client}`);
    return [s];
  }

  // Operator commands. Each returns what the driver's "ok" reply reports.

  fault({mode, client, action, then, size, length, reset}) {
    switch (mode) {
      case 'none':
        this.silent = false;
        this.payloadFaults = [];
        for (const s of this.sessions.values()) s.silent = false;
        return {};
      case 'silent':
        this.silent = true;
        return {};
      case 'close': {
        const sessions = this.targets(client);
        for (const s of sessions) s.close(reset);
        return {clients: sessions.length};
      }
      case 'garbage': {
        const sessions = this.targets(client);
        for (const s of sessions)
          s.writeRaw(Buffer.concat(GARBAGE), {fault: 'garbage', lines: GARBAGE.length});
        return {clients: sessions.length};
      }
      case 'longline': {
        const sessions = this.targets(client);
        for (const s of sessions) s.writeRaw(...longLine(this.show, s.requestrev, length ?? 20000));
        return {clients: sessions.length};
      }
      case 'truncated':
      case 'badsize':
        if (action !== undefined && !PAYLOAD_ACTIONS.includes(action))
          throw new Error(`no payload on ${action}`);
        this.payloadFaults.push({mode, action, then: then ?? 'close', size: size ?? -1});
        return {};
      default:
        throw new Error(`unknown fault mode ${mode}`);
    }
  }

  setViewOnly(on) {
    this.changing(() => {
      this.show.state.viewOnly = !!on;
    });
    this.broadcastStatus();
  }

  setStatus(fields) {
    this.changing(() => this.show.operate(fields));
    if (fields.push !== false) this.broadcastStatus(fields.requestrev);
  }

  // `count` operator slide changes at `rate` a second, walking on through the schedule's
  // slides (wrapping around); {"event":"burstDone","count","ms"} follows the last one.
  burst({count = 30, rate = 30}) {
    const total = Math.max(1, Math.min(1000, Math.trunc(Number(count)) || 1));
    const interval = 1000 / Math.max(1, Math.min(1000, Number(rate) || 30));
    const places = this.show.rows(0).presentations.flatMap(
        (p, pres) => p.slides.map((_, slide) => ({pres_no: pres + 1, slide_no: slide + 1})));
    const now = this.show.view();
    let at = places.findIndex((p) => p.pres_no === now.pres_no && p.slide_no === now.slide_no);
    const start = Date.now();
    let done = 0;
    const step = () => {
      at = (at + 1) % places.length;
      this.setStatus({...places[at]});
      done += 1;
      if (done === total) {
        this.report({event: 'burstDone', count: total, ms: Date.now() - start});
      } else {
        setTimeout(step, Math.max(0, start + done * interval - Date.now()));
      }
    };
    setTimeout(step, 0);
    return {count: total, interval};
  }

  liveChange() {
    this.changing(() => this.show.liveChange());
    this.broadcastStatus();
  }

  scheduleChange(fields) {
    this.changing(() => this.show.scheduleChange(fields));
    this.broadcastStatus();
  }

  // Pairs every client that has connected but is not paired yet.
  pair() {
    let count = 0;
    for (const s of this.sessions.values()) {
      if (s.connected && !s.paired && !s.quiet) {
        s.pair();
        count += 1;
      }
    }
    return {clients: count};
  }

  // Sends a message, a raw text or raw bytes as they are, whatever the fault mode.
  sendRaw({client, message, raw, base64}) {
    let bytes;
    if (message !== undefined)
      bytes = encodeLine(message);
    else if (raw !== undefined)
      bytes = Buffer.from(raw, 'latin1');
    else if (base64 !== undefined)
      bytes = Buffer.from(base64, 'base64');
    else
      throw new Error('send needs message, raw or base64');
    const sessions = this.targets(client);
    for (const s of sessions)
      s.writeRaw(bytes, message !== undefined ? {message} : {raw: bytes.length});
    return {clients: sessions.length};
  }

  state() {
    return {
      state: this.show.view(),
      clients: [...this.sessions.values()].map((s) => ({
                                                 client: s.id,
                                                 connected: s.connected,
                                                 paired: s.paired,
                                                 requestrev: s.requestrev,
                                                 silent: s.silent,
                                               })),
      silent: this.silent,
      armed: this.payloadFaults.map((f) => ({...f})),
    };
  }

  rows() { return {schedule: this.show.rows(0), live: this.show.rows(1)}; }

  close() {
    clearInterval(this.heartbeat);
    for (const s of this.sessions.values()) s.close(true);
    this.tcp.close();
  }
}

// A status line that would switch the logo if a client took it, padded past the limit.
function longLine(show, requestrev, length) {
  const message = statusMessage(show, requestrev);
  message.logo = !message.logo;
  message.pad = '';
  message.pad = 'x'.repeat(Math.max(MAX_LINE + 1, length) - jsonText(message).length);
  const bytes = encodeLine(message);
  return [bytes, {fault: 'longline', length: bytes.length - 2}];
}

// The driver's side: JSON command lines in, events out, either as JSON lines for a
// test or as readable log lines for a person watching a demo.

const COMMANDS = {
  fault: (server, c) => server.fault(c),
  viewOnly: (server, c) => server.setViewOnly(c.on !== false),
  setStatus: (server, c) => server.setStatus(c),
  burst: (server, c) => server.burst(c),
  liveChange: (server) => server.liveChange(),
  scheduleChange: (server, c) => server.scheduleChange(c),
  pair: (server) => server.pair(),
  autoPair: (server, c) => {
    server.autoPair = c.on !== false;
  },
  send: (server, c) => server.sendRaw(c),
  stop: (server) => server.stop(),
  start: (server) => server.start(),
  state: (server) => ({event: 'state', ...server.state()}),
  rows: (server) => ({event: 'rows', ...server.rows()}),
};

// Runs one command line and returns the reply event, or a promise of it for a command
// that waits (start).
export function runCommand(server, line) {
  let command;
  try {
    command = JSON.parse(line);
  } catch {
    return {event: 'error', message: 'command is not JSON'};
  }
  const reply = command?.id !== undefined ? {id: command.id} : {};
  const handler = Object.hasOwn(COMMANDS, command?.cmd ?? '') && COMMANDS[command.cmd];
  if (!handler) return {event: 'error', ...reply, cmd: command?.cmd, message: 'unknown command'};
  const answer = (result = {}) =>
      result.event ? {...result, ...reply} : {event: 'ok', cmd: command.cmd, ...reply, ...result};
  const failed = (e) => ({event: 'error', cmd: command.cmd, ...reply, message: e.message});
  try {
    const result = handler(server, command);
    return result instanceof Promise ? result.then(answer, failed) : answer(result ?? {});
  } catch (e) {
    return failed(e);
  }
}

export function jsonReporter(out) { return (event) => out.write(`${JSON.stringify(event)}\n`); }

export function textReporter(out) {
  return (event) => out.write(`${new Date().toISOString().slice(11, 23)} ${describe(event)}\n`);
}

function describe(e) {
  const who = `client ${e.client}`;
  switch (e.event) {
    case 'listening':
      if (e.again) return `listening again on port ${e.port}`;
      return `listening on port ${e.port}${e.http ? `, state view on http port ${e.http}` : ''}`;
    case 'stopped':
      return `stopped: connections reset, port ${e.port} closed until started again`;
    case 'client':
      return `${who} ${e.state}${e.remote ? ` from ${e.remote}` : ''}`;
    case 'received': {
      if (e.error === 'line too long')
        return `${who} -> over-long line (${e.length} bytes) skipped`;
      if (!e.message) return `${who} -> unreadable line (${e.error}): ${clip(e.raw)}`;
      const rev = e.message.requestrev !== undefined ? ` [requestrev ${e.message.requestrev}]` : '';
      return `${who} -> ${e.message.action}${rev}${e.nonAscii ? ' (non-ASCII bytes)' : ''}`;
    }
    case 'sent': {
      if (!e.message)
        return `${who} <- ${e.fault ?? 'raw'} (${e.length ?? e.lines ?? e.raw} ${
            e.fault === 'garbage' ? 'lines' : 'bytes'})`;
      const m = e.message;
      let text = `${who} <- ${m.action}`;
      if (m.action === 'status') {
        text += ` pres ${m.pres_no} slide ${m.slide_no}${flags(m)} [requestrev ${m.requestrev}]`;
      } else if (m.title) {
        text += ` "${m.title}"`;
      }
      if (e.payload !== undefined) text += ` + ${e.payload} bytes`;
      if (e.fault)
        text +=
            ` (fault: ${e.fault}${e.written !== undefined ? `, ${e.written} bytes written` : ''})`;
      return text;
    }
    case 'changed': {
      const s = e.state;
      return `now "${s.presentation}" slide ${s.slide_no} "${s.title}" build ${s.build}${
          flags(s)}, media ${s.media}${s.permissions ? '' : ', view only'}`;
    }
    default:
      return JSON.stringify(e);
  }
}

function flags(s) {
  const on = ['logo', 'black', 'clear'].filter((f) => s[f]);
  return on.length ? ` [${on.join(' ')}]` : '';
}

function clip(text) { return text.length > 120 ? `${text.slice(0, 120)}...` : text; }

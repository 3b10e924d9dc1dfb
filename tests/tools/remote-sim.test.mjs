// The remote-control server simulator, driven over its stdin/stdout as the C++ tests
// drive it, with a plain TCP client on the other side.
import {after, before, describe, test} from 'node:test';
import assert from 'node:assert/strict';
import {spawn} from 'node:child_process';
import net from 'node:net';
import readline from 'node:readline';
import {fileURLToPath} from 'node:url';
import jpeg from 'jpeg-js';

const MAIN = fileURLToPath(new URL('../../tools/remote-sim/main.mjs', import.meta.url));

const DEADLINE_MS = 20000;

// Waits until a predicate holds over a growing list, polling on every change.
class Inbox {
  constructor() {
    this.items = [];
    this.waiters = [];
  }

  add(item) {
    this.items.push(item);
    for (const w of [...this.waiters]) w();
  }

  // The first item at or after `from` that matches; rejects at the deadline.
  wait(match, from = 0) {
    return new Promise((resolve, reject) => {
      const check = () => {
        const at = this.items.findIndex((item, i) => i >= from && match(item));
        if (at < 0) return false;
        this.waiters = this.waiters.filter((w) => w !== check);
        clearTimeout(timer);
        resolve(this.items[at]);
        return true;
      };
      const timer = setTimeout(() => {
        this.waiters = this.waiters.filter((w) => w !== check);
        reject(new Error(
            `timed out waiting; have ${JSON.stringify(this.items.slice(from)).slice(0, 2000)}`));
      }, DEADLINE_MS);
      if (!check()) this.waiters.push(check);
    });
  }
}

class Simulator {
  static async start(args = []) {
    const sim = new Simulator();
    sim.child = spawn(process.execPath, [MAIN, '--port', '0', ...args], {
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    sim.events = new Inbox();
    readline.createInterface({input: sim.child.stdout})
        .on('line', (l) => sim.events.add(JSON.parse(l)));
    sim.port = (await sim.events.wait((e) => e.event === 'listening')).port;
    return sim;
  }

  async command(cmd) {
    const id = ++Simulator.ids;
    this.child.stdin.write(`${JSON.stringify({...cmd, id})}\n`);
    const reply = await this.events.wait((e) => e.id === id);
    assert.notEqual(reply.event, 'error', reply.message);
    return reply;
  }

  async state() { return (await this.command({cmd: 'state'})).state; }

  stop() { this.child.stdin.end(); }
}
Simulator.ids = 0;

// A bare protocol client: writes CR LF lines, reads lines and exact byte counts.
class Client {
  static connect(port) {
    const client = new Client();
    client.buffer = Buffer.alloc(0);
    client.ended = false;
    client.changed = new Inbox();
    client.socket = net.connect(port, '127.0.0.1');
    client.socket.on('data', (d) => {
      client.buffer = Buffer.concat([client.buffer, d]);
      client.changed.add(d.length);
    });
    client.socket.on('end', () => {
      client.ended = true;
      client.changed.add(0);
    });
    client.socket.on('error', () => {});
    return new Promise((resolve) => client.socket.once('connect', () => resolve(client)));
  }

  send(message) { this.socket.write(`${JSON.stringify(message)}\r\n`); }

  take(count) {
    const out = this.buffer.subarray(0, count);
    this.buffer = this.buffer.subarray(count);
    return out;
  }

  async line() {
    await this.changed.wait(() => this.buffer.includes(0x0a) || this.ended);
    const lf = this.buffer.indexOf(0x0a);
    assert.ok(lf >= 0, 'connection ended before a line');
    const text = this.take(lf + 1).toString('latin1');
    assert.ok(text.endsWith('\r\n'));
    return JSON.parse(text);
  }

  // The next line with this action, skipping others.
  async expect(action) {
    for (;;) {
      const m = await this.line();
      if (m.action === action) return m;
    }
  }

  async bytes(count) {
    await this.changed.wait(() => this.buffer.length >= count);
    return this.take(count);
  }

  async end() {
    await this.changed.wait(() => this.ended);
    return this.take(this.buffer.length);
  }

  async pair() {
    this.send(
        {action: 'connect', uid: 'u-1', device_name: 'Deck', device_type: 7, requestrev: '0'});
    await this.expect('paired');
    return this.expect('status');
  }

  close() { this.socket.destroy(); }
}

describe('remote-sim', () => {
  let sim;
  before(async () => {
    sim = await Simulator.start();
  });
  after(() => sim.stop());

  // Each test gets its own client and a fresh operator state for the flags it uses.
  async function paired() {
    await sim.command({cmd: 'fault', mode: 'none'});
    await sim.command({cmd: 'viewOnly', on: false});
    await sim.command(
        {cmd: 'setStatus', pres_no: 1, logo: false, black: false, clear: false, push: false});
    const client = await Client.connect(sim.port);
    return {client, status: await client.pair()};
  }

  test('pairs a connecting client and reports what it received', async () => {
    const from = sim.events.items.length;
    const client = await Client.connect(sim.port);
    client.send(
        {action: 'connect', uid: 'u-1', device_name: 'Deck', device_type: 7, requestrev: '0'});
    assert.deepEqual(await client.line(), {action: 'connected'});
    assert.deepEqual(await client.line(), {action: 'paired'});
    const status = await client.line();
    assert.equal(status.action, 'status');
    assert.equal(status.permissions, 1);
    assert.equal(status.requestrev, '0');
    // Row identifiers are 64-bit and travel as decimal text.
    assert.ok(BigInt(status.pres_rowid) > 2n ** 53n);

    const connected =
        await sim.events.wait((e) => e.event === 'client' && e.state === 'connected', from);
    const received =
        await sim.events.wait((e) => e.event === 'received' && e.client === connected.client, from);
    assert.equal(received.message.device_name, 'Deck');
    assert.match(received.raw, /^\{"action":"connect"/);
    client.close();
    await sim.events.wait(
        (e) => e.event === 'client' && e.state === 'closed' && e.client === connected.client, from);
  });

  test('actions change the state and each status carries the client counter', async () => {
    const {client, status: first} = await paired();
    const cases = [
      {action: 'nextSlide', pres: 1, slide: 2},
      {action: 'nextBuild', pres: 1, slide: 2, build: 1},
      {action: 'gotoStartSlide', pres: 1, slide: 2, build: 0},
      {action: 'gotoSlide 3', pres: 1, slide: 3},
      {action: 'gotoSlide 300', pres: 1, slide: 3},
      {action: 'nextSlide', pres: 2, slide: 1, newLive: true},
      {action: 'gotoSchedule 3', pres: 3, slide: 1, newLive: true},
      {action: 'prevSlide', pres: 2, slide: 4, newLive: true},
      {action: 'gotoStartPresentation', pres: 2, slide: 1},
      {action: 'status', logo: true, pres: 2, slide: 1, flags: [true, false, false]},
      {action: 'status', logo: true, black: true, pres: 2, slide: 1, flags: [false, true, false]},
      // Same screens: a jump to the named row.
      {
        action: 'status',
        black: true,
        row: [2, 1],
        pres: 3,
        slide: 2,
        flags: [false, true, false],
        newLive: true
      },
      // Changed screens: the record, older than the jump, is not a jump back.
      {action: 'status', row: [1, 0], pres: 3, slide: 2},
    ];
    const rows = (await sim.command({cmd: 'rows'})).schedule.presentations;
    const rowOf = ([p, s]) =>
        ({rectype: 0, pres_rowid: rows[p].rowid, slide_rowid: rows[p].slides[s].rowid});
    let liverev = first.liverev;
    let rev = 1;
    for (const c of cases) {
      const {
        action,
        pres,
        slide,
        build = 0,
        flags = [false, false, false],
        newLive = false,
        row,
        ...rest
      } = c;
      rev += 1;
      client.send({action, ...rest, ...(row && rowOf(row)), requestrev: String(rev)});
      const status = await client.expect('status');
      assert.equal(status.requestrev, String(rev), action);
      assert.deepEqual([status.pres_no, status.slide_no], [String(pres), String(slide)], action);
      assert.deepEqual([status.logo, status.black, status.clear], flags, action);
      assert.equal(status.liverev !== liverev, newLive, `${action} live revision`);
      liverev = status.liverev;
      const state = await sim.state();
      assert.deepEqual([state.pres_no, state.slide_no, state.build], [pres, slide, build], action);
      assert.equal(state.slide_rowid, status.slide_rowid, action);
    }
    client.close();
  });

  test('a burst walks on through the schedule, one status per change, then reports its end', async () => {
    const {client} = await paired();
    await sim.command({cmd: 'setStatus', pres_no: 1, slide_no: 2});
    await client.expect('status');
    const from = sim.events.items.length;
    const reply = await sim.command({cmd: 'burst', count: 5, rate: 50});
    assert.deepEqual([reply.count, reply.interval], [5, 20]);
    const seen = [];
    while (seen.length < 5) {
      const status = await client.expect('status');
      seen.push(`${status.pres_no}/${status.slide_no}`);
    }
    // Welcome has 3 slides, so the walk crosses into the next item.
    assert.deepEqual(seen, ['1/3', '2/1', '2/2', '2/3', '2/4']);
    const done = await sim.events.wait((e) => e.event === 'burstDone', from);
    assert.equal(done.count, 5);
    client.close();
  });

  test('ScheduleData is framed by its size and decodes to the schedule rows', async () => {
    const {client} = await paired();
    client.send({action: 'GetScheduleData', requestrev: '1'});
    client.send({action: 'heartbeat', requestrev: '1'});
    const head = await client.expect('ScheduleData');
    const payload = await client.bytes(head.size);
    // The next line starts right after the payload.
    assert.deepEqual(await client.line(), {action: 'heartbeat'});

    const rows = (await sim.command({cmd: 'rows'})).schedule;
    let at = 0;
    const i32 = () => ((at += 4), payload.readInt32LE(at - 4));
    const i64 = () => ((at += 8), String(payload.readBigInt64LE(at - 8)));
    assert.equal(i32(), rows.presentations.length);
    assert.equal(i64(), rows.revision);
    for (const pres of rows.presentations) {
      assert.deepEqual(
          [i64(), i64(), i32(), i64()],
          [pres.rowid, pres.revision, pres.slides.length, pres.slides_revision]);
      for (const slide of pres.slides)
        assert.deepEqual([i64(), i64()], [slide.rowid, slide.revision]);
    }
    assert.equal(at, payload.length);
    client.close();
  });

  test('a slide image is a JPEG named by its hash, and a held hash gets OK', async () => {
    const {client, status} = await paired();
    const ask = {
      action: 'getSlideImage',
      rectype: 0,
      pres_rowid: status.pres_rowid,
      slide_rowid: status.slide_rowid
    };
    client.send({...ask, revision: '0', imagehash: '', requestrev: '1'});
    const head = await client.expect('slideImage');
    assert.equal(head.slide_rowid, status.slide_rowid);
    assert.match(head.imagehash, /^[0-9a-f]{40}$/);
    const bytes = await client.bytes(head.size);
    const image = jpeg.decode(bytes);
    assert.deepEqual([image.width, image.height], [320, 180]);

    // The output shows this fully built slide, so its picture is the same one.
    assert.equal(status.imagehash, head.imagehash);
    client.send({...ask, revision: head.revision, imagehash: head.imagehash, requestrev: '1'});
    const ok = await client.expect('slideImageOK');
    assert.equal(ok.imagehash, head.imagehash);
    assert.equal(ok.size, 0);
    client.close();
  });

  test('view-only reports its permission and ignores commands', async () => {
    const {client} = await paired();
    await sim.command({cmd: 'viewOnly', on: true});
    assert.equal((await client.expect('status')).permissions, 0);
    const before = await sim.state();
    for (const action of ['nextSlide', 'gotoSchedule 2']) {
      client.send({action, requestrev: '2'});
      const status = await client.expect('status');
      assert.equal(status.slide_rowid, before.slide_rowid);
    }
    client.send({action: 'status', black: true, requestrev: '3'});
    assert.equal((await client.expect('status')).black, false);
    assert.deepEqual(await sim.state(), before);
    client.close();
  });

  test('silent mode answers nothing until it is lifted', async () => {
    const {client} = await paired();
    const from = sim.events.items.length;
    await sim.command({cmd: 'fault', mode: 'silent'});
    const current =
        {action: 'getSlideInfo', rectype: 1, pres_rowid: '-1', slide_rowid: '-1', revision: '-1'};
    client.send({action: 'heartbeat', requestrev: '7'});
    client.send({...current, requestrev: '7'});
    await sim.events.wait(
        (e) => e.event === 'received' && e.message?.action === 'getSlideInfo', from);
    await sim.command({cmd: 'fault', mode: 'none'});
    client.send({...current, requestrev: '8'});
    // The first line after the silence answers the second request.
    const status = await client.line();
    assert.equal(status.action, 'status');
    assert.equal(status.requestrev, '8');
    client.close();
  });

  test('a truncated payload is cut short and the link closed', async () => {
    const {client} = await paired();
    await sim.command({cmd: 'fault', mode: 'truncated', action: 'LiveData'});
    client.send({action: 'GetScheduleData', requestrev: '1'});
    const whole = await client.expect('ScheduleData');
    await client.bytes(whole.size);
    client.send({action: 'GetLiveData', requestrev: '1'});
    const head = await client.expect('LiveData');
    const rest = await client.end();
    assert.equal(rest.length, Math.floor(head.size / 2));
  });
});

// A server that goes away and comes back, as the main machine of a show with a backup
// does: by command, from the state view, or by signal.
describe('remote-sim stopped and started again', () => {
  // Whether a connection to the port is taken now.
  const reachable = (port) =>
    new Promise((resolve) => {
      const socket = net.connect(port, '127.0.0.1');
      socket.once('connect', () => {
        socket.destroy();
        resolve(true);
      });
      socket.once('error', () => resolve(false));
    });

  async function until(check) {
    const deadline = Date.now() + DEADLINE_MS;
    while (!(await check())) {
      assert.ok(Date.now() < deadline, 'timed out');
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
  }

  const post = (url) => fetch(url, {method: 'POST'});
  const viewState = async (base) => (await fetch(`${base}/state`)).json();

  // Each way of stopping and starting, with what shows that the server listens.
  async function stopAndStart(sim, stop, start) {
    await sim.command({cmd: 'setStatus', pres_no: 2, slide_no: 3, push: false});
    const client = await Client.connect(sim.port);
    await client.pair();
    await stop();
    await until(() => client.socket.destroyed);  // reset, as a machine going away
    await until(async () => !(await reachable(sim.port)));
    await start();
    await until(() => reachable(sim.port));
    const again = await Client.connect(sim.port);
    const status = await again.pair();
    assert.deepEqual([status.pres_no, status.slide_no].map(Number), [2, 3], 'the show kept its place');
    again.close();
  }

  test('by command: connections end, the port refuses, then takes them again', async () => {
    const sim = await Simulator.start();
    try {
      await stopAndStart(sim, () => sim.command({cmd: 'stop'}), async () => {
        const reply = await sim.command({cmd: 'start'});
        assert.equal(reply.listening, true);
      });
      await sim.events.wait((e) => e.event === 'listening' && e.again === true && e.port === sim.port);
    } finally {
      sim.stop();
    }
  });

  test('from the state view with --http-control, which says whether it listens', async () => {
    const sim = await Simulator.start(['--http', '0', '--http-control']);
    const base = `http://127.0.0.1:${(await sim.events.wait((e) => e.event === 'listening')).http}`;
    try {
      await stopAndStart(
          sim,
          async () => {
            assert.equal((await post(`${base}/stop`)).status, 200);
            assert.equal((await viewState(base)).listening, false);
          },
          async () => {
            assert.equal((await post(`${base}/start`)).status, 200);
            assert.equal((await viewState(base)).listening, true);
          });
    } finally {
      sim.stop();
    }
  });

  test('the state view alone stays read-only', async () => {
    const sim = await Simulator.start(['--http', '0']);
    const base = `http://127.0.0.1:${(await sim.events.wait((e) => e.event === 'listening')).http}`;
    try {
      assert.equal((await post(`${base}/stop`)).status, 405);
      assert.ok(await reachable(sim.port));
    } finally {
      sim.stop();
    }
  });

  test('SIGUSR2 stops it, the next one starts it', async () => {
    const sim = await Simulator.start();
    try {
      await stopAndStart(
          sim, () => sim.child.kill('SIGUSR2'), () => sim.child.kill('SIGUSR2'));
    } finally {
      sim.stop();
    }
  });
});

// One client connection: reads its lines, answers its actions from the show, and
// writes lines and payloads, applying the server's armed payload faults.
import {LineSplitter, encodeLine, encodeRowList, readFlag, readSmall, readWide} from './wire.mjs';

const control = (apply) => (session) => session.control(apply);

// Answers by action, once the client has sent "connect". Controls may change the show.
const ACTIONS = {
  heartbeat: (session) => session.send({action: 'heartbeat'}),
  GetScheduleData: (session) => session.sendRows('ScheduleData', session.server.show.schedule),
  GetLiveData: (session) => session.sendRows('LiveData', session.server.show.live),
  getSlideInfo: (session, m) => session.onSlideInfo(m),
  getSlideImage: (session, m) => session.onSlideImage(m),
  getCurrentImage: (session, m) => session.onCurrentImage(m),
  status: (session, m) => session.control((show) => show.wish(readWish(m))),
  nextSlide: control((show) => show.nextSlide()),
  prevSlide: control((show) => show.prevSlide()),
  nextBuild: control((show) => show.nextBuild()),
  prevBuild: control((show) => show.prevBuild()),
  gotoStartSlide: control((show) => show.gotoStartSlide()),
  gotoStartPresentation: control((show) => show.gotoStartPresentation()),
  Toggle: control((show) => show.media('Toggle')),
  Play: control((show) => show.media('Play')),
  Pause: control((show) => show.media('Pause')),
};

// Actions with a number after one space.
const NUMBERED = {
  gotoSlide: (n) => control((show) => show.gotoSlide(n)),
  gotoSchedule: (n) => control((show) => show.gotoSchedule(n)),
};

export class Session {
  constructor(server, socket, id) {
    this.server = server;
    this.socket = socket;
    this.id = id;
    this.connected = false;  // "connect" received
    this.paired = false;
    this.silent = false;    // stalled after a truncated payload
    this.requestrev = '0';  // the client's counter as last seen
    this.closed = false;
    const splitter = new LineSplitter(
        (line) => this.onLine(line),
        (length) => server.report({event: 'received', client: id, error: 'line too long', length}),
    );
    socket.setNoDelay(true);
    socket.on('data', (chunk) => splitter.push(chunk));
    socket.on('error', () => {});
    socket.on('close', () => {
      this.closed = true;
      server.sessionClosed(this);
    });
  }

  get quiet() { return this.silent || this.server.silent || this.closed; }

  onLine(line) {
    const raw = line.toString('latin1');
    let message = null;
    let error;
    try {
      message = JSON.parse(raw);
      if (message === null || typeof message !== 'object' || Array.isArray(message)) {
        message = null;
        error = 'not an object';
      }
    } catch (e) {
      error = 'not JSON';
    }
    const event = {event: 'received', client: this.id, message, raw};
    if (error) event.error = error;
    if (line.some((b) => b > 0x7f)) event.nonAscii = true;
    this.server.report(event);
    if (!message || typeof message.action !== 'string' || !message.action) return;
    if ('requestrev' in message) this.requestrev = String(readWide(message.requestrev));
    if (this.quiet) return;
    try {
      this.server.changing(() => this.dispatch(message));
    } catch (e) {
      // A fault of the simulator must not end it in the middle of a test.
      this.server.report({event: 'error', client: this.id, message: e.message});
    }
  }

  dispatch(m) {
    if (m.action === 'connect') return this.onConnect();
    if (!this.connected) return;
    if (Object.hasOwn(ACTIONS, m.action)) return ACTIONS[m.action](this, m);
    const numbered = /^(\w+) (\d+)$/.exec(m.action);
    if (numbered && Object.hasOwn(NUMBERED, numbered[1])) {
      return NUMBERED[numbered[1]](Number(numbered[2]))(this);
    }
    // Other actions go unanswered.
  }

  onConnect() {
    this.connected = true;
    this.send({action: 'connected'});
    if (this.server.autoPair) this.pair();
  }

  pair() {
    this.paired = true;
    this.send({action: 'paired'});
    this.sendStatus();
  }

  // A control changes the show only for a paired client with remote permission. Every
  // paired client hears of a change; the asking client hears back in any case.
  control(apply) {
    if (!this.paired) return;
    const show = this.server.show;
    const before = JSON.stringify(show.view());
    if (!show.state.viewOnly) apply(show);
    if (JSON.stringify(show.view()) !== before)
      this.server.broadcastStatus();
    else
      this.sendStatus();
  }

  onSlideInfo(m) {
    const {recType, presRowId, slideRowId} = readRow(m);
    if (presRowId === -1n && slideRowId === -1n) return this.sendStatus();
    const row = this.server.show.findRow(recType, presRowId, slideRowId);
    this.send(infoMessage(
        'slideInfo', recType, presRowId, slideRowId, row, row && this.server.show.rowPicture(row)));
  }

  onSlideImage(m) {
    const {recType, presRowId, slideRowId} = readRow(m);
    const row = this.server.show.findRow(recType, presRowId, slideRowId);
    const pic = row && this.server.show.rowPicture(row);
    if (!pic || m.imagehash === pic.hash) {
      return this.send(infoMessage('slideImageOK', recType, presRowId, slideRowId, row, pic));
    }
    this.send(
        infoMessage('slideImage', recType, presRowId, slideRowId, row, pic, pic.bytes.length),
        pic.bytes);
  }

  onCurrentImage(m) {
    const show = this.server.show;
    const r = show.record();
    const row = show.findRow(r.recType, r.presRowId, r.slideRowId);
    const pic = show.currentPicture();
    if (m.imagehash === pic.hash) {
      return this.send(
          infoMessage('currentImageOK', r.recType, r.presRowId, r.slideRowId, row, pic));
    }
    this.send(
        infoMessage(
            'currentImage', r.recType, r.presRowId, r.slideRowId, row, pic, pic.bytes.length),
        pic.bytes);
  }

  sendRows(action, list) {
    const payload = encodeRowList(list);
    this.send({action, size: payload.length}, payload);
  }

  sendStatus(requestrev = this.requestrev) {
    this.send(statusMessage(this.server.show, requestrev));
  }

  // Writes one line and its payload. A payload fault armed on the server applies to
  // the first payload that matches it.
  send(message, payload) {
    if (this.closed) return;
    const fault = payload ? this.server.takePayloadFault(message.action) : null;
    if (fault?.mode === 'badsize') message = {...message, size: fault.size};
    this.socket.write(encodeLine(message));
    const event = {event: 'sent', client: this.id, message};
    if (payload) {
      event.payload = payload.length;
      if (fault?.mode === 'truncated') {
        const cut = Math.floor(payload.length / 2);
        this.socket.write(payload.subarray(0, cut));
        Object.assign(event, {fault: 'truncated', written: cut});
        if (fault.then === 'stall')
          this.silent = true;
        else
          this.socket.end();
      } else {
        this.socket.write(payload);
        if (fault) event.fault = fault.mode;
      }
    }
    this.server.report(event);
  }

  writeRaw(bytes, event) {
    if (this.closed) return;
    this.socket.write(bytes);
    this.server.report({event: 'sent', client: this.id, ...event});
  }

  close(reset) {
    if (this.closed) return;
    if (reset)
      this.socket.resetAndDestroy();
    else
      this.socket.end();
  }
}

function readRow(m) {
  return {
    recType: readSmall(m.rectype),
    presRowId: readWide(m.pres_rowid),
    slideRowId: readWide(m.slide_rowid),
  };
}

function readWish(m) {
  return {
    logo: readFlag(m.logo),
    black: readFlag(m.black),
    clear: readFlag(m.clear),
    ...readRow(m),
  };
}

export function statusMessage(show, requestrev) {
  const s = show.state;
  const r = show.record();
  return {
    action: 'status',
    logo: s.logo,
    black: s.black,
    clear: s.clear,
    rectype: r.recType,
    pres_rowid: String(r.presRowId),
    slide_rowid: String(r.slideRowId),
    pres_no: String(r.presNo),
    slide_no: String(r.slideNo),
    schedulerev: String(show.schedule.revision),
    liverev: String(show.live.revision),
    imagehash: show.currentPicture().hash,
    permissions: s.viewOnly ? 0 : 1,
    requestrev: String(requestrev),
  };
}

// The slide-information members; an unknown row answers with empty values.
function infoMessage(action, recType, presRowId, slideRowId, row, pic, size = 0) {
  const item = row ? row.slide ?? row.pres : null;
  return {
    action,
    rectype: recType,
    pres_rowid: String(presRowId),
    slide_rowid: String(slideRowId),
    title: item ? item.title : '',
    content: item ? item.content : '',
    revision: String(item ? item.revision : 0n),
    imagehash: pic ? pic.hash : '',
    size,
    label_bkcolor: String(item ? item.labelBk : 0n),
    label_txcolor: String(item ? item.labelTx : 0n),
    clientdatauid: item ? `row-${item.rowId}` : '',
  };
}

// Interactive mode of the host simulator: a page on 127.0.0.1 with a virtual
// deck of 5 x 4 keys laid out with the plug-in's actions, and a dial with its
// touch strip. Each key shows the picture and title the plug-in sent; a click
// sends keyDown and keyUp; the dial turns, presses and takes touches; a side
// panel loads a key's property-inspector page from the bundle, which connects
// to the simulated host like the plug-in does; a view shows the simulated
// presentation's state, read from remote-sim's state view, and a second one the
// backup server's; each can be stopped and started from the page.
import { randomBytes } from 'node:crypto';
import { existsSync, readFileSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import http from 'node:http';
import { extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { WebSocketServer } from 'ws';

import { INSPECTOR_REGISTER_EVENT } from './host.mjs';

const WEB_DIR = fileURLToPath(new URL('./web/', import.meta.url));

// The eighteen actions but three, and the two live keys, by rows of five.
export const DEFAULT_LAYOUT = [
  ['com.ambrell.lyrabell.lb', 'com.ambrell.lyrabell.logo', 'com.ambrell.lyrabell.black',
    'com.ambrell.lyrabell.clear', 'com.ambrell.lyrabelp.livepreview'],
  ['com.ambrell.lyrabell.prevsched', 'com.ambrell.lyrabell.prevslide',
    'com.ambrell.lyrabell.nextslide', 'com.ambrell.lyrabell.nextsched',
    'com.ambrell.lyrabell.gotoslide'],
  ['com.ambrell.lyrabell.prevbuild', 'com.ambrell.lyrabell.nextbuild',
    'com.ambrell.lyrabell.slidestart', 'com.ambrell.lyrabell.toggle',
    'com.ambrell.lyrabell.gotoschedule'],
  ['com.ambrell.lyrabell.slide', 'com.ambrell.lyrabell.nextpreview',
    'com.ambrell.lyrabell.presstart', 'com.ambrell.lyrabell.play', 'com.ambrell.lyrabell.pause'],
];

// The dials below the keys, left to right.
export const DEFAULT_DIALS = ['com.ambrell.lyrabell.dial'];

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.htm': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json; charset=utf-8',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.gif': 'image/gif',
  '.jpg': 'image/jpeg',
  '.txt': 'text/plain; charset=utf-8',
};

// Contexts as hosts hand them out: 32 upper-case hex digits.
function newContext() {
  return randomBytes(16).toString('hex').toUpperCase();
}

function readJSON(bundleDir, name) {
  if (!bundleDir) return null;
  try {
    return JSON.parse(readFileSync(join(bundleDir, name), 'utf8'));
  } catch {
    return null;
  }
}

// The manifest with its actions' names and tooltips in the host's language, from the
// bundle's language file beside it, as a host shows them.
function readManifest(bundleDir, language) {
  const manifest = readJSON(bundleDir, 'manifest.json');
  if (!manifest || typeof language !== 'string' || !/^[A-Za-z_]+$/.test(language)) return manifest;
  const texts = readJSON(bundleDir, `${language}.json`);
  if (!texts || typeof texts !== 'object') return manifest;
  const local = (action, member) => {
    const text = texts[action.UUID]?.[member];
    return typeof text === 'string' ? text : action[member];
  };
  return {
    ...manifest,
    Actions: (manifest.Actions ?? []).map((action) => ({
      ...action,
      Name: local(action, 'Name'),
      Tooltip: local(action, 'Tooltip'),
    })),
  };
}

// A file under `root` named by a URL path, or null when it would leave `root`.
function fileUnder(root, urlPath) {
  let decoded;
  try {
    decoded = decodeURIComponent(urlPath);
  } catch {
    return null;
  }
  if (decoded.includes('\0')) return null;
  const base = resolve(root);
  const file = resolve(base, '.' + normalize('/' + decoded));
  return file === base || file.startsWith(base + sep) ? file : null;
}

async function serveFile(res, file) {
  try {
    const body = await readFile(file);
    res.writeHead(200, {
      'Content-Type': CONTENT_TYPES[extname(file).toLowerCase()] ?? 'application/octet-stream',
      'Cache-Control': 'no-store',
    });
    res.end(body);
  } catch {
    res.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found\n');
  }
}

// Passes a request through to remote-sim's state view.
function proxy(res, target, method = 'GET') {
  const request = http.request(target, { method }, (upstream) => {
    res.writeHead(upstream.statusCode ?? 502, {
      'Content-Type': upstream.headers['content-type'] ?? 'application/octet-stream',
      'Cache-Control': 'no-store',
    });
    upstream.pipe(res);
  });
  request.setTimeout(5000, () => request.destroy(new Error('timed out')));
  request.on('error', () => {
    if (!res.headersSent) res.writeHead(502, { 'Content-Type': 'text/plain' });
    res.end('presentation view unavailable\n');
  });
  request.end();
}

const baseAddress = (url) => (url ? String(url).replace(/\/+$/, '') : '');

export class InteractiveDeck {
  // host: the DeckHost; bundleDir: the plug-in's bundle folder (pages, manifest);
  // remoteHttp, backupHttp: base addresses of the state views of the main and the backup
  // remote-sim, or empty.
  constructor({ host, hostPort, bundleDir, remoteHttp, backupHttp, layout = DEFAULT_LAYOUT,
    dials = DEFAULT_DIALS, emit = () => {} }) {
    this.host = host;
    this.hostPort = hostPort;
    this.bundleDir = bundleDir && existsSync(bundleDir) ? resolve(bundleDir) : null;
    // The page's paths of each simulator's view: /presentation/... and /presentation/backup/...
    this.views = new Map([['/presentation/', baseAddress(remoteHttp)], ['/presentation/backup/', baseAddress(backupHttp)]]);
    this.emit = emit;
    this.pluginState = 'waiting';
    this.pages = new Set();
    const manifest = readManifest(this.bundleDir, host.info?.application?.language);
    const described = new Map((manifest?.Actions ?? []).map((action) => [action.UUID, action]));
    this.keys = [];
    layout.forEach((row, rowIndex) =>
      row.forEach((action, column) => {
        const about = described.get(action);
        const stateImage = about?.States?.[0]?.Image;
        this.keys.push({
          context: newContext(),
          action,
          name: about?.Name ?? action,
          tooltip: about?.Tooltip ?? '',
          column,
          row: rowIndex,
          // The manifest's picture until the plug-in sends one.
          image: stateImage && this.bundleDir ? `bundle/${stateImage}@2x.png` : '',
          title: '',
          inspector: about?.PropertyInspectorPath ? `bundle/${about.PropertyInspectorPath}` : '',
          settings: {},
        });
      }),
    );
    this.dials = dials.map((action, column) => {
      const about = described.get(action);
      return {
        context: newContext(),
        action,
        name: about?.Name ?? action,
        tooltip: about?.Tooltip ?? '',
        column,
        row: 0,
        controller: 'Encoder',
        icon: about?.Encoder?.Icon && this.bundleDir ? `bundle/${about.Encoder.Icon}@2x.png` : '',
        // The strip's items as the plug-in last set them, by the layout's keys.
        feedback: {},
        inspector: about?.PropertyInspectorPath ? `bundle/${about.PropertyInspectorPath}` : '',
        settings: {},
      };
    });
    this.byContext = new Map([...this.keys, ...this.dials].map((key) => [key.context, key]));
    this.columns = Math.max(...layout.map((row) => row.length));
    this.rows = layout.length;
    this.watchHost();
  }

  watchHost() {
    this.host.on('registered', ({ ok }) => {
      if (!ok) return;
      this.setPluginState('registered');
      this.showKeys();
    });
    this.host.on('closed', () => {
      if (!this.host.isOpen()) this.setPluginState('closed');
    });
    this.host.on('message', ({ message }) => this.fromPlugin(message));
    this.host.on('inspector', ({ state, context, message }) => {
      const key = this.byContext.get(context);
      if (key && state === 'message' && message?.event === 'setSettings') {
        key.settings = message.payload ?? {};
        this.broadcastKey(key);
      }
    });
  }

  // What a host does once the plug-in has registered: the device, then its keys.
  showKeys() {
    this.host.send(this.host.buildEvent({ event: 'deviceDidConnect' }));
    for (const key of this.keys) {
      this.host.send(
        this.host.buildEvent({
          event: 'willAppear',
          context: key.context,
          action: key.action,
          payload: { coordinates: { column: key.column, row: key.row }, settings: key.settings },
        }),
      );
    }
    for (const dial of this.dials) {
      this.host.send(
        this.host.buildEvent({
          event: 'willAppear',
          context: dial.context,
          action: dial.action,
          payload: {
            controller: 'Encoder',
            coordinates: { column: dial.column, row: dial.row },
            settings: dial.settings,
          },
        }),
      );
    }
  }

  fromPlugin(message) {
    if (!message || typeof message !== 'object') return;
    const key = this.byContext.get(message.context);
    if (!key) return;
    const payload = message.payload && typeof message.payload === 'object' ? message.payload : {};
    if (message.event === 'setImage') {
      key.image = typeof payload.image === 'string' ? payload.image : '';
    } else if (message.event === 'setTitle') {
      key.title = typeof payload.title === 'string' ? payload.title : '';
    } else if (message.event === 'setSettings') {
      key.settings = payload;
    } else if (message.event === 'setFeedback' && key.controller === 'Encoder') {
      key.feedback = { ...key.feedback, ...payload };
    } else {
      return;
    }
    this.broadcastKey(key);
  }

  press(context) {
    const key = this.byContext.get(context);
    if (!key) return false;
    const down = this.host.send(this.host.buildEvent({ event: 'keyDown', context }));
    const up = this.host.send(this.host.buildEvent({ event: 'keyUp', context }));
    this.emit({ event: 'pressed', context, action: key.action, sent: down && up });
    return down && up;
  }

  // A dial's gestures: "rotate" by `ticks`, "press" (down and up), "touch" on the strip.
  dial(context, gesture, ticks) {
    const dial = this.byContext.get(context);
    if (!dial || dial.controller !== 'Encoder') return false;
    const base = { context, payload: { controller: 'Encoder' } };
    let sent;
    if (gesture === 'rotate') {
      sent = this.host.send(this.host.buildEvent({ ...base, event: 'dialRotate', payload: { ticks, pressed: false } }));
    } else if (gesture === 'press') {
      sent = this.host.send(this.host.buildEvent({ ...base, event: 'dialDown' })) &&
        this.host.send(this.host.buildEvent({ ...base, event: 'dialUp' }));
    } else if (gesture === 'touch') {
      sent = this.host.send(this.host.buildEvent({ ...base, event: 'touchTap', payload: { tapPos: [100, 50], hold: false } }));
    } else {
      return false;
    }
    this.emit({ event: 'dialed', context, action: dial.action, gesture, sent });
    return sent;
  }

  setPluginState(state) {
    this.pluginState = state;
    this.broadcast({ type: 'plugin', state });
  }

  snapshot() {
    return {
      type: 'deck',
      columns: this.columns,
      rows: this.rows,
      plugin: this.pluginState,
      presentation: this.views.get('/presentation/') !== '',
      backup: this.views.get('/presentation/backup/') !== '',
      inspector: {
        port: this.hostPort,
        registerEvent: INSPECTOR_REGISTER_EVENT,
        info: this.host.info,
        device: this.host.info.devices?.[0]?.id ?? '',
      },
      keys: this.keys,
      dials: this.dials,
    };
  }

  broadcastKey(key) {
    this.broadcast({ type: 'key', key });
  }

  broadcast(message) {
    const text = JSON.stringify(message);
    for (const page of this.pages) if (page.readyState === page.OPEN) page.send(text);
  }

  handle(req, res) {
    const url = new URL(req.url, 'http://127.0.0.1');
    const path = url.pathname;
    const view = this.viewOf(path);
    if (req.method === 'POST' && view && ['stop', 'start'].includes(view.what)) {
      req.resume();
      return proxy(res, `${view.base}/${view.what}`, 'POST');
    }
    if (req.method !== 'GET' && req.method !== 'HEAD') {
      res.writeHead(405).end();
      return;
    }
    if (path === '/') return serveFile(res, join(WEB_DIR, 'index.html'));
    if (path === '/favicon.ico') return res.writeHead(204).end();
    if (path.startsWith('/bundle/')) {
      const file = this.bundleDir && fileUnder(this.bundleDir, path.slice('/bundle/'.length));
      if (file) return serveFile(res, file);
    } else if (view?.what === 'state') {
      return proxy(res, `${view.base}/state`);
    } else if (view?.what === 'current.jpg') {
      return proxy(res, `${view.base}/image/current.jpg`);
    } else if (path.startsWith('/presentation/')) {
      // A simulator not given, or nothing of its view.
    } else {
      const file = fileUnder(WEB_DIR, path.slice(1));
      if (file) return serveFile(res, file);
    }
    res.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found\n');
  }

  // A path of a simulator's view: its state view's address and what is asked of it.
  viewOf(path) {
    for (const [prefix, base] of this.views) {
      const what = path.slice(prefix.length);
      if (base && path.startsWith(prefix) && !what.includes('/')) return { base, what };
    }
    return null;
  }

  // The page's own link: the deck's state out, key presses in.
  acceptPage(socket) {
    this.pages.add(socket);
    socket.send(JSON.stringify(this.snapshot()));
    socket.on('message', (data) => {
      let message;
      try {
        message = JSON.parse(data.toString('utf8'));
      } catch {
        return;
      }
      if (message?.type === 'press' && typeof message.context === 'string') this.press(message.context);
      if (message?.type === 'dial' && typeof message.context === 'string') {
        const ticks = Number.isInteger(message.ticks) ? message.ticks : 1;
        this.dial(message.context, message.gesture, ticks);
      }
    });
    socket.on('close', () => this.pages.delete(socket));
  }

  listen(port = 0) {
    this.server = http.createServer((req, res) => this.handle(req, res));
    this.pageSockets = new WebSocketServer({ noServer: true });
    this.server.on('upgrade', (req, socket, head) => {
      if (new URL(req.url, 'http://127.0.0.1').pathname !== '/deck') {
        socket.destroy();
        return;
      }
      this.pageSockets.handleUpgrade(req, socket, head, (ws) => this.acceptPage(ws));
    });
    return new Promise((resolvePort, reject) => {
      this.server.once('error', reject);
      this.server.listen(port, '127.0.0.1', () => resolvePort(this.server.address().port));
    });
  }

  close() {
    for (const page of this.pages) page.terminate();
    return new Promise((done) => (this.server ? this.server.close(() => done()) : done()));
  }
}

// The simulated Stream Deck host: a WebSocket server on 127.0.0.1 that keeps
// what a real host keeps for a plug-in (its registration, the visible keys and
// their settings, the global settings) and answers the plug-in's requests.
import { randomBytes, randomUUID } from 'node:crypto';
import { EventEmitter } from 'node:events';
import { WebSocketServer } from 'ws';

export const REGISTER_EVENT = 'registerPlugin';
export const INSPECTOR_REGISTER_EVENT = 'registerPropertyInspector';

// A plug-in instance id as hosts hand them out: 32 upper-case hex digits.
export function newPluginUUID() {
  return randomBytes(16).toString('hex').toUpperCase();
}

// The "-info" document of a host on Linux. Device ids carry hyphens.
export function infoDocument({ pluginUUID = 'com.ambrell.lyrabell', devices } = {}) {
  return {
    application: {
      font: 'ui-sans-serif',
      language: 'en',
      platform: 'linux',
      platformVersion: '6.1.0',
      version: '6.6.1.20596',
    },
    colors: {
      buttonPressedBackgroundColor: '#303030FF',
      buttonPressedBorderColor: '#646464FF',
      buttonPressedTextColor: '#969696FF',
      disabledColor: '#F7821B59',
      highlightColor: '#F7821BFF',
      mouseDownColor: '#CF6304FF',
    },
    devicePixelRatio: 1,
    devices: devices ?? [
      {
        id: randomUUID().toUpperCase(),
        name: 'Stream Deck',
        size: { columns: 5, rows: 3 },
        type: 0,
      },
    ],
    plugin: { uuid: pluginUUID, version: '1.0.0' },
  };
}

// Events "emitted" by DeckHost: 'connected', 'registered', 'message', 'pong',
// 'closed', 'sent', 'inspector' (a property-inspector page registered, sent a
// message, or closed). Every frame received is kept in `received`.
export class DeckHost extends EventEmitter {
  constructor({ pluginUUID, registerEvent = REGISTER_EVENT, info, autoReply = true }) {
    super();
    this.pluginUUID = pluginUUID;
    this.registerEvent = registerEvent;
    this.info = info;
    this.autoReply = autoReply;
    this.received = [];
    this.keys = new Map(); // context -> { action, device, coordinates, settings }
    this.globalSettings = {};
    this.connections = [];
    this.socket = null; // the latest connection; commands go there
    this.inspectors = new Map(); // context -> open property-inspector page
  }

  listen(port = 0) {
    return new Promise((resolve, reject) => {
      this.server = new WebSocketServer({ host: '127.0.0.1', port, perMessageDeflate: false });
      this.server.once('error', reject);
      this.server.once('listening', () => resolve(this.server.address().port));
      this.server.on('connection', (socket, request) => this.accept(socket, request));
    });
  }

  accept(socket, request) {
    const connection = this.connections.length + 1;
    this.connections.push(socket);
    const previous = this.socket;
    this.socket = socket;
    let registered = false;
    let inspector = null;
    this.emit('connected', { connection, url: request.url, headers: request.headers });
    socket.on('message', (data, isBinary) => {
      const raw = data.toString('utf8');
      let message = null;
      try {
        message = JSON.parse(raw);
      } catch {
        // kept as raw text only
      }
      if (inspector) {
        this.fromInspector(inspector, message);
        return;
      }
      // A property-inspector page shares the port; it is no plug-in connection.
      if (!registered && message?.event === INSPECTOR_REGISTER_EVENT) {
        registered = true;
        if (this.socket === socket) this.socket = previous;
        inspector = this.openInspector(socket, connection, String(message.uuid ?? ''));
        return;
      }
      const record = { connection, index: this.received.length, binary: isBinary, raw, message };
      this.received.push(record);
      this.emit('message', record);
      if (!registered) {
        registered = true;
        const ok =
          message !== null &&
          message.event === this.registerEvent &&
          message.uuid === this.pluginUUID;
        this.emit('registered', { connection, ok, message, raw });
        return;
      }
      if (message && typeof message === 'object') {
        this.toInspector(message);
        if (this.autoReply) this.reply(socket, message);
      }
    });
    socket.on('pong', (data) => this.emit('pong', { connection, data: data.toString('utf8') }));
    socket.on('close', (code, reason) => {
      if (inspector) this.closeInspector(inspector);
      this.emit('closed', { connection, code, reason: reason.toString('utf8') });
    });
    socket.on('error', (error) => this.emit('socketError', { connection, message: error.message }));
  }

  // The inspector's uuid is the context of the key it shows, as hosts hand it
  // out. The plug-in learns of it once the page has registered, so that its
  // first answer finds the page listening.
  openInspector(socket, connection, context) {
    const inspector = { socket, connection, context, action: this.keys.get(context)?.action ?? '' };
    this.inspectors.get(context)?.socket.close(1000);
    this.inspectors.set(context, inspector);
    this.emit('inspector', { state: 'registered', connection, context, action: inspector.action });
    this.send(this.buildEvent({ event: 'propertyInspectorDidAppear', context }));
    return inspector;
  }

  closeInspector(inspector) {
    if (this.inspectors.get(inspector.context) !== inspector) return;
    this.inspectors.delete(inspector.context);
    this.emit('inspector', { state: 'closed', connection: inspector.connection, context: inspector.context });
    this.send(this.buildEvent({ event: 'propertyInspectorDidDisappear', context: inspector.context }));
  }

  // What an inspector page sends: for the plug-in, or the key's settings.
  fromInspector(inspector, message) {
    if (!message || typeof message !== 'object') return;
    const { context, action } = inspector;
    this.emit('inspector', { state: 'message', connection: inspector.connection, context, message });
    switch (message.event) {
      case 'sendToPlugin':
        this.send({ action, event: 'sendToPlugin', context, payload: message.payload ?? {} });
        break;
      case 'setSettings': {
        const key = this.keys.get(context);
        if (key) key.settings = message.payload ?? {};
        this.send(this.buildEvent({ event: 'didReceiveSettings', context }));
        break;
      }
      case 'getSettings':
        this.sendToInspector(inspector, this.buildEvent({ event: 'didReceiveSettings', context }));
        break;
      default:
        break;
    }
  }

  // What the plug-in sends that an open inspector page sees.
  toInspector(message) {
    const inspector = this.inspectors.get(message.context);
    if (!inspector) return;
    if (message.event === 'sendToPropertyInspector') {
      this.sendToInspector(inspector, {
        action: inspector.action,
        event: 'sendToPropertyInspector',
        context: inspector.context,
        payload: message.payload ?? {},
      });
    } else if (message.event === 'setSettings') {
      this.sendToInspector(inspector, {
        ...this.buildEvent({ event: 'didReceiveSettings', context: inspector.context }),
        payload: { settings: message.payload ?? {}, coordinates: this.keys.get(inspector.context)?.coordinates },
      });
    }
  }

  sendToInspector(inspector, message) {
    if (inspector.socket.readyState !== inspector.socket.OPEN) return;
    inspector.socket.send(JSON.stringify(message));
  }

  // What a host does with the plug-in's commands beyond showing them.
  reply(socket, message) {
    switch (message.event) {
      case 'setSettings': {
        const key = this.keys.get(message.context);
        if (key) key.settings = message.payload ?? {};
        break;
      }
      case 'getSettings': {
        if (this.keys.has(message.context)) {
          this.sendTo(socket, this.buildEvent({ event: 'didReceiveSettings', context: message.context }));
        }
        break;
      }
      case 'setGlobalSettings':
        this.globalSettings = message.payload ?? {};
        break;
      case 'getGlobalSettings':
        this.sendTo(socket, this.buildEvent({ event: 'didReceiveGlobalSettings' }));
        break;
      default:
        break;
    }
  }

  // Builds an inbound event in the shape a host sends, filling the members the
  // host knows (action, device, coordinates, stored settings). Members given in
  // `spec` win; `spec.payload` is merged over the default payload.
  buildEvent(spec) {
    const { event, context, payload: extra, ...rest } = spec;
    const key = context !== undefined ? this.keys.get(context) : undefined;
    const device = rest.device ?? key?.device ?? this.info.devices[0]?.id ?? '';
    const action = rest.action ?? key?.action ?? '';
    const keyPayload = (state) => ({
      settings: key?.settings ?? {},
      coordinates: key?.coordinates ?? { column: 0, row: 0 },
      ...(state ? { state: 0 } : {}),
      isInMultiAction: false,
    });
    let message;
    switch (event) {
      case 'keyDown':
      case 'keyUp':
      case 'willAppear':
      case 'willDisappear':
      case 'didReceiveSettings':
        message = { action, event, context, device, payload: keyPayload(event !== 'didReceiveSettings') };
        break;
      case 'titleParametersDidChange':
        message = {
          action,
          event,
          context,
          device,
          payload: {
            coordinates: key?.coordinates ?? { column: 0, row: 0 },
            settings: key?.settings ?? {},
            state: 0,
            title: '',
            titleParameters: { fontFamily: '', fontSize: 9, fontStyle: '', fontUnderline: false,
              showTitle: true, titleAlignment: 'bottom', titleColor: '#ffffff' },
          },
        };
        break;
      case 'dialRotate':
      case 'dialDown':
      case 'dialUp':
      case 'touchTap':
        message = {
          action,
          event,
          context,
          device,
          payload: {
            controller: 'Encoder',
            settings: key?.settings ?? {},
            coordinates: key?.coordinates ?? { column: 0, row: 0 },
            ...(event === 'dialRotate' ? { ticks: 1, pressed: false } : {}),
            ...(event === 'touchTap' ? { tapPos: [0, 0], hold: false } : {}),
          },
        };
        break;
      case 'propertyInspectorDidAppear':
      case 'propertyInspectorDidDisappear':
        message = { action, event, context, device };
        break;
      case 'sendToPlugin':
        message = { action, event, context, payload: {} };
        break;
      case 'deviceDidConnect': {
        const info = this.info.devices.find((d) => d.id === device);
        message = {
          event,
          device,
          deviceInfo: info
            ? { name: info.name, type: info.type, size: info.size }
            : { name: 'Stream Deck', type: 0, size: { columns: 5, rows: 3 } },
        };
        break;
      }
      case 'deviceDidDisconnect':
        message = { event, device };
        break;
      case 'didReceiveGlobalSettings':
        message = { event, payload: { settings: this.globalSettings } };
        break;
      case 'applicationDidLaunch':
      case 'applicationDidTerminate':
        message = { event, payload: { application: '' } };
        break;
      default:
        message = { event, ...(context !== undefined ? { context } : {}) };
        break;
    }
    Object.assign(message, rest);
    if (extra !== undefined) {
      message.payload =
        extra && typeof extra === 'object' && !Array.isArray(extra)
          ? { ...(message.payload ?? {}), ...extra }
          : extra;
    }
    return message;
  }

  // Keeps the host's view of the keys in step with the events it sends.
  track(message) {
    if (!message || typeof message !== 'object') return;
    if (message.event === 'willAppear') {
      this.keys.set(message.context, {
        action: message.action,
        device: message.device,
        coordinates: message.payload?.coordinates,
        settings: message.payload?.settings ?? {},
      });
    } else if (message.event === 'willDisappear') {
      this.keys.delete(message.context);
    }
  }

  sendTo(socket, message) {
    this.track(message);
    const text = JSON.stringify(message);
    socket.send(text);
    this.emit('sent', { message, raw: text });
  }

  // Sends to the latest connection; false when there is none open.
  send(message) {
    if (!this.isOpen()) return false;
    this.sendTo(this.socket, message);
    return true;
  }

  sendRaw(text, binary = false) {
    if (!this.isOpen()) return false;
    this.socket.send(binary ? Buffer.from(text, 'utf8') : text, { binary });
    return true;
  }

  ping(data) {
    if (!this.isOpen()) return false;
    this.socket.ping(data);
    return true;
  }

  close(code, reason) {
    if (!this.isOpen()) return false;
    this.socket.close(code, reason);
    return true;
  }

  // Drops the TCP connection without a close frame.
  terminate() {
    if (!this.socket) return false;
    this.socket.terminate();
    return true;
  }

  isOpen() {
    return this.socket !== null && this.socket.readyState === this.socket.OPEN;
  }

  shutdown() {
    for (const socket of this.connections) socket.terminate();
    return new Promise((resolve) => (this.server ? this.server.close(() => resolve()) : resolve()));
  }
}

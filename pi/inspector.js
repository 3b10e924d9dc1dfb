// The link of a property-inspector page to the host. The host loads the page,
// then calls connectElgatoStreamDeckSocket; the page takes up the user's language
// (texts.js), registers with the uuid it was given and from then on exchanges JSON
// messages for the key it inspects.
'use strict';

const Inspector = (() => {
  let socket = null;
  let uuid = '';
  let action = '';
  let settings = {};
  const handlers = { connected: [], fromPlugin: [], settings: [], closed: [] };

  function emit(name, value) {
    for (const handler of handlers[name]) handler(value);
  }

  function parse(text) {
    if (typeof text !== 'string' || text === '') return {};
    try {
      const value = JSON.parse(text);
      return value && typeof value === 'object' ? value : {};
    } catch {
      return {};
    }
  }

  // "#RRGGBBAA" as hosts send it, or "#RRGGBB"; anything else is ignored.
  function applyColours(info) {
    const highlight = info?.colors?.highlightColor;
    if (typeof highlight === 'string' && /^#[0-9a-f]{6}([0-9a-f]{2})?$/i.test(highlight)) {
      document.documentElement.style.setProperty('--accent', highlight.slice(0, 7));
    }
  }

  function connect(port, inUUID, registerEvent, infoText, actionInfoText) {
    uuid = String(inUUID);
    const info = parse(infoText);
    const actionInfo = parse(actionInfoText);
    action = typeof actionInfo.action === 'string' ? actionInfo.action : '';
    const stored = actionInfo.payload?.settings;
    settings = stored && typeof stored === 'object' ? stored : {};
    applyColours(info);
    // The page speaks the user's language before it shows anything of the key.
    const texts = window.Texts ? Texts.load(info) : Promise.resolve();
    texts.catch(() => undefined).then(() => open(port, registerEvent, info));
  }

  function open(port, registerEvent, info) {
    socket = new WebSocket(`ws://127.0.0.1:${Number(port)}`);
    socket.addEventListener('open', () => {
      socket.send(JSON.stringify({ event: registerEvent, uuid }));
      emit('connected', { action, settings, info });
    });
    socket.addEventListener('message', (event) => {
      const message = parse(event.data);
      if (message.event === 'sendToPropertyInspector') {
        emit('fromPlugin', message.payload && typeof message.payload === 'object' ? message.payload : {});
      } else if (message.event === 'didReceiveSettings') {
        const next = message.payload?.settings;
        settings = next && typeof next === 'object' ? next : {};
        emit('settings', settings);
      }
    });
    socket.addEventListener('close', () => emit('closed'));
  }

  return {
    connect,
    on(name, handler) {
      handlers[name].push(handler);
    },
    get action() {
      return action;
    },
    get settings() {
      return settings;
    },
    // False while the page has no open link to the host.
    sendToPlugin(payload) {
      if (!socket || socket.readyState !== WebSocket.OPEN) return false;
      socket.send(JSON.stringify({ action, event: 'sendToPlugin', context: uuid, payload }));
      return true;
    },
    // Stores the key's settings; the host hands them to the plug-in. False without a link.
    setSettings(payload) {
      if (!socket || socket.readyState !== WebSocket.OPEN) return false;
      settings = payload;
      socket.send(JSON.stringify({ event: 'setSettings', context: uuid, payload }));
      return true;
    },
  };
})();

// The entry point the host calls, by this exact name.
window.connectElgatoStreamDeckSocket = Inspector.connect;

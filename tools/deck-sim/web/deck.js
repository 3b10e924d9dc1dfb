// The virtual deck's page: keys from the simulator's link, presses back to it,
// a key's property-inspector page in the side panel, and the presentation view.
'use strict';

(() => {
  const deckElement = document.getElementById('deck');
  const pluginState = document.getElementById('plugin-state');
  const frame = document.getElementById('inspector');
  const inspectorHint = document.getElementById('inspector-hint');
  const inspectorLabel = document.getElementById('inspector-label');
  const PLUGIN_STATES = {
    waiting: 'Waiting for the plug-in…',
    registered: 'Plug-in connected.',
    closed: 'The plug-in has gone.',
  };

  let deck = null;
  let link = null;
  const slots = new Map(); // context -> { slot, image, title, key }
  let inspected = null; // context whose settings are open

  function send(message) {
    if (link && link.readyState === WebSocket.OPEN) link.send(JSON.stringify(message));
  }

  function label(key) {
    return key.title ? `${key.name}, ${key.title}` : key.name;
  }

  function buildDeck() {
    deckElement.style.setProperty('--columns', String(deck.columns));
    deckElement.replaceChildren();
    slots.clear();
    const ordered = [...deck.keys].sort((a, b) => a.row - b.row || a.column - b.column);
    for (const key of ordered) {
      const slot = document.createElement('div');
      slot.className = 'slot';
      slot.dataset.action = key.action;
      slot.dataset.context = key.context;
      const button = document.createElement('button');
      button.type = 'button';
      button.className = 'key';
      button.title = key.tooltip || key.name;
      const image = document.createElement('img');
      image.alt = '';
      const title = document.createElement('span');
      title.className = 'title';
      button.append(image, title);
      button.addEventListener('click', () => send({ type: 'press', context: key.context }));
      slot.append(button);
      if (key.inspector) {
        const gear = document.createElement('button');
        gear.type = 'button';
        gear.className = 'gear';
        gear.textContent = '⚙';
        gear.setAttribute('aria-label', `Settings of ${key.name}`);
        gear.addEventListener('click', () => openInspector(key.context));
        slot.append(gear);
      }
      deckElement.append(slot);
      slots.set(key.context, { slot, button, image, title, key });
      showKey(key);
    }
  }

  function showKey(key) {
    const entry = slots.get(key.context);
    if (!entry) return;
    entry.key = key;
    if (key.image) entry.image.src = key.image;
    entry.image.dataset.source = key.image.startsWith('data:') ? 'plugin' : 'manifest';
    entry.title.textContent = key.title;
    entry.button.setAttribute('aria-label', label(key));
  }

  function openInspector(context) {
    const entry = slots.get(context);
    if (!entry || !entry.key.inspector) return;
    inspected = context;
    for (const other of slots.values()) other.slot.dataset.selected = String(other.key.context === context);
    inspectorLabel.textContent = `Settings: ${entry.key.name}`;
    inspectorHint.hidden = true;
    frame.hidden = false;
    frame.dataset.context = context;
    // A fresh load each time, so the page registers for this key.
    frame.src = `${entry.key.inspector}?key=${encodeURIComponent(context)}`;
  }

  frame.addEventListener('load', () => {
    const entry = slots.get(inspected);
    const connect = frame.contentWindow?.connectElgatoStreamDeckSocket;
    if (!entry || typeof connect !== 'function') return;
    const { key } = entry;
    const actionInfo = {
      action: key.action,
      context: key.context,
      device: deck.inspector.device,
      payload: { settings: key.settings ?? {}, coordinates: { column: key.column, row: key.row } },
    };
    connect(
      deck.inspector.port,
      key.context,
      deck.inspector.registerEvent,
      JSON.stringify(deck.inspector.info),
      JSON.stringify(actionInfo),
    );
  });

  function connect() {
    link = new WebSocket(`ws://${location.host}/deck`);
    link.addEventListener('message', (event) => {
      const message = JSON.parse(event.data);
      if (message.type === 'deck') {
        deck = message;
        buildDeck();
        pluginState.textContent = PLUGIN_STATES[message.plugin] ?? message.plugin;
        document.getElementById('presentation').hidden = !message.presentation;
        if (message.presentation) watchPresentation();
      } else if (message.type === 'key') {
        const index = deck.keys.findIndex((key) => key.context === message.key.context);
        if (index >= 0) deck.keys[index] = message.key;
        showKey(message.key);
      } else if (message.type === 'plugin') {
        pluginState.textContent = PLUGIN_STATES[message.state] ?? message.state;
      }
    });
    link.addEventListener('close', () => {
      pluginState.textContent = 'The simulator has stopped.';
    });
  }

  // The simulated presentation, polled from remote-sim's state view.
  let watching = false;
  let shownHash = '';
  function watchPresentation() {
    if (watching) return;
    watching = true;
    const caption = document.getElementById('now-showing');
    const output = document.getElementById('output');
    const flags = {
      logo: document.getElementById('screen-logo'),
      black: document.getElementById('screen-black'),
      clear: document.getElementById('screen-clear'),
    };
    const media = document.getElementById('media');
    const poll = async () => {
      try {
        const response = await fetch('/presentation/state', { cache: 'no-store' });
        if (!response.ok) throw new Error(String(response.status));
        const { state } = await response.json();
        caption.dataset.presNo = String(state.pres_no);
        caption.dataset.slideNo = String(state.slide_no);
        caption.dataset.build = String(state.build);
        caption.textContent =
          `${state.presentation || 'Nothing live'} · item ${state.pres_no}, slide ${state.slide_no}` +
          (state.build ? `, build ${state.build}` : '') + (state.title ? ` · ${state.title}` : '');
        for (const [name, element] of Object.entries(flags)) {
          element.dataset.on = String(Boolean(state[name]));
          element.textContent = `${name[0].toUpperCase()}${name.slice(1)} ${state[name] ? 'on' : 'off'}`;
        }
        media.dataset.on = String(state.media === 'playing');
        media.textContent = state.media === 'playing' ? 'Media playing' : 'Media paused';
        if (state.imagehash !== shownHash) {
          shownHash = state.imagehash;
          output.src = `/presentation/current.jpg?h=${encodeURIComponent(shownHash)}`;
        }
      } catch {
        caption.textContent = 'The presentation simulator does not answer.';
      }
      setTimeout(poll, 500);
    };
    poll();
  }

  connect();
})();

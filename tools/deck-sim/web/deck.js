// The virtual deck's page: keys from the simulator's link, presses back to it,
// a key's property-inspector page in the side panel, and the presentation view.
'use strict';

(() => {
  const deckElement = document.getElementById('deck');
  const dialsElement = document.getElementById('dials');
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
  const dialSlots = new Map(); // context -> { slot, strip parts, dial }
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

  function buildDials() {
    dialsElement.replaceChildren();
    dialSlots.clear();
    dialsElement.hidden = !(deck.dials ?? []).length;
    for (const dial of deck.dials ?? []) {
      const slot = document.createElement('div');
      slot.className = 'dial-slot';
      slot.dataset.action = dial.action;
      slot.dataset.context = dial.context;
      const strip = document.createElement('button');
      strip.type = 'button';
      strip.className = 'strip';
      strip.title = `Touch: ${dial.name}`;
      const slide = document.createElement('span');
      slide.className = 'strip-slide';
      const title = document.createElement('span');
      title.className = 'strip-title';
      const picture = document.createElement('img');
      picture.className = 'strip-picture';
      picture.alt = '';
      strip.append(slide, title, picture);
      strip.addEventListener('click', () => send({ type: 'dial', context: dial.context, gesture: 'touch' }));
      const knob = document.createElement('div');
      knob.className = 'knob';
      const turn = (ticks, text, name) => {
        const button = document.createElement('button');
        button.type = 'button';
        button.className = ticks < 0 ? 'turn-left' : 'turn-right';
        button.textContent = text;
        button.setAttribute('aria-label', name);
        button.addEventListener('click', () => send({ type: 'dial', context: dial.context, gesture: 'rotate', ticks }));
        return button;
      };
      const press = document.createElement('button');
      press.type = 'button';
      press.className = 'press';
      press.setAttribute('aria-label', `Press ${dial.name}`);
      press.addEventListener('click', () => send({ type: 'dial', context: dial.context, gesture: 'press' }));
      knob.append(turn(-1, '⟲', `Turn ${dial.name} back`), press, turn(1, '⟳', `Turn ${dial.name} on`));
      slot.append(strip, knob);
      dialsElement.append(slot);
      dialSlots.set(dial.context, { slot, strip, slide, title, picture, dial });
      showDial(dial);
    }
  }

  function showDial(dial) {
    const entry = dialSlots.get(dial.context);
    if (!entry) return;
    entry.dial = dial;
    const feedback = dial.feedback ?? {};
    entry.slide.textContent = typeof feedback.slide === 'string' ? feedback.slide : '';
    entry.title.textContent = typeof feedback.slidetitle === 'string' ? feedback.slidetitle : '';
    const picture = typeof feedback.picture === 'string' && feedback.picture ? feedback.picture : dial.icon;
    if (picture) entry.picture.src = picture;
    entry.picture.dataset.source = picture?.startsWith('data:') ? 'plugin' : 'manifest';
    entry.strip.setAttribute('aria-label', [dial.name, entry.slide.textContent, entry.title.textContent]
      .filter(Boolean).join(', '));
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

  // The panel grows with its page, as a host's does, so that long texts stay in view.
  const MIN_INSPECTOR_HEIGHT = 260;
  frame.addEventListener('load', () => {
    const page = frame.contentDocument?.documentElement;
    if (page) {
      new ResizeObserver(() => {
        frame.style.height = `${Math.max(MIN_INSPECTOR_HEIGHT, Math.ceil(page.getBoundingClientRect().height))}px`;
      }).observe(page);
    }
  });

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
        buildDials();
        pluginState.textContent = PLUGIN_STATES[message.plugin] ?? message.plugin;
        document.getElementById('presentation').hidden = !message.presentation;
        if (message.presentation) watchPresentation('', 'main', message.backup);
        // With a backup, both are shown side by side, each with its stop and start.
        const backupView = document.querySelector('[data-view="/presentation/backup/"]');
        backupView.hidden = !message.backup;
        document.getElementById('presentation').classList.toggle('two', Boolean(message.backup));
        if (message.backup) watchPresentation('backup-', 'backup', true);
      } else if (message.type === 'key' && message.key.controller === 'Encoder') {
        const index = deck.dials.findIndex((dial) => dial.context === message.key.context);
        if (index >= 0) deck.dials[index] = message.key;
        showDial(message.key);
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

  // A simulated presentation, polled from its remote-sim's state view: the main one
  // (ids as they are) or the backup (ids with "backup-"). With `controls`, its server
  // can be stopped and started from the page.
  const watching = new Set();
  function watchPresentation(prefix, who, controls) {
    if (watching.has(prefix)) return;
    watching.add(prefix);
    const byId = (id) => document.getElementById(`${prefix}${id}`);
    const view = byId('output').closest('.server-view');
    const base = view.dataset.view;
    const caption = byId('now-showing');
    const output = byId('output');
    const flags = {
      logo: byId('screen-logo'),
      black: byId('screen-black'),
      clear: byId('screen-clear'),
    };
    const media = byId('media');
    const serverState = byId('server-state');
    const toggle = byId('server-toggle');
    let shownHash = '';
    let listening = true;
    if (controls) {
      view.querySelector('h3').hidden = false;
      view.querySelector('.server-line').hidden = false;
      toggle.addEventListener('click', async () => {
        toggle.disabled = true;
        try {
          const answer = await fetch(`${base}${listening ? 'stop' : 'start'}`, { method: 'POST' });
          if (answer.ok) showListening((await answer.json()).listening);
        } catch {
          // The next poll says how it stands.
        } finally {
          toggle.disabled = false;
        }
      });
    }
    function showListening(on) {
      listening = on !== false;
      view.dataset.listening = String(listening);
      serverState.textContent = listening ? `The ${who} server runs.` : `The ${who} server is stopped.`;
      toggle.textContent = listening ? `Stop the ${who} server` : `Start the ${who} server`;
    }
    const poll = async () => {
      try {
        const response = await fetch(`${base}state`, { cache: 'no-store' });
        if (!response.ok) throw new Error(String(response.status));
        const { state, listening: on } = await response.json();
        if (controls) showListening(on);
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
          output.src = `${base}current.jpg?h=${encodeURIComponent(shownHash)}`;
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

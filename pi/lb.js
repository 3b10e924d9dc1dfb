// The LB key's inspector: the servers the plug-in found, the chosen one marked.
// Choosing one sends {"server": address}; the key then connects on its next press.
'use strict';

(() => {
  const list = document.getElementById('servers');
  const status = document.getElementById('servers-status');
  // The plug-in's stand-in entry when it has found nothing; not a server to choose.
  const NONE_NAME = 'No servers found';
  const NONE_ADDRESS = 'nothing';

  const text = (value) => (typeof value === 'string' ? value : '');

  function isPlaceholder(servers) {
    return servers.length === 1 && servers[0].name === NONE_NAME && servers[0].address === NONE_ADDRESS;
  }

  function hint(message) {
    const item = document.createElement('li');
    item.className = 'hint';
    item.setAttribute('aria-disabled', 'true');
    item.textContent = message;
    return item;
  }

  function serverButton(server) {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'server';
    button.dataset.address = server.address;
    button.setAttribute('aria-pressed', server.selected ? 'true' : 'false');
    const name = document.createElement('span');
    name.className = 'name';
    name.textContent = server.name || server.address;
    const address = document.createElement('span');
    address.className = 'address';
    address.textContent = server.address;
    button.append(name, address);
    button.addEventListener('click', () => choose(server));
    return button;
  }

  function choose(server) {
    if (!Inspector.sendToPlugin({ server: server.address })) {
      status.textContent = 'Not connected to Stream Deck.';
      return;
    }
    for (const button of list.querySelectorAll('button.server')) {
      button.setAttribute('aria-pressed', button.dataset.address === server.address ? 'true' : 'false');
    }
    status.textContent = `Chosen: ${server.name || server.address}. Press the key to connect.`;
  }

  function show(payload) {
    if (!Array.isArray(payload.servers)) return;
    const servers = payload.servers
      .filter((entry) => entry && typeof entry === 'object')
      .map((entry) => ({
        name: text(entry.name),
        address: text(entry.address),
        // The plug-in sends the strings "true" and "false".
        selected: entry.selected === 'true' || entry.selected === true,
      }));
    // Keep keyboard focus on the same server across a refresh of the list.
    const focused = document.activeElement?.dataset?.address;
    list.replaceChildren();
    if (servers.length === 0 || isPlaceholder(servers)) {
      list.append(hint(NONE_NAME));
      status.textContent = 'Start Lyrabell with remote control on, on this network.';
      return;
    }
    for (const server of servers) {
      const item = document.createElement('li');
      item.append(serverButton(server));
      list.append(item);
    }
    const chosen = servers.find((server) => server.selected);
    status.textContent = chosen ? `Chosen: ${chosen.name || chosen.address}` : 'No server chosen.';
    if (focused !== undefined) {
      [...list.querySelectorAll('button.server')].find((b) => b.dataset.address === focused)?.focus();
    }
  }

  Inspector.on('fromPlugin', show);
  Inspector.on('closed', () => {
    status.textContent = 'Not connected to Stream Deck.';
  });
})();

// The LB key's inspector: the servers the plug-in found, the chosen one marked,
// a field for a typed address, and the state of the link. Choosing a server or
// a valid typed address sends {"server": value}; the key then connects on its
// next press. The plug-in sends {"servers": [...]}, {"state": text, "address":
// the typed address or ""}, and {"addressError": text} when it refuses an address.
'use strict';

(() => {
  const list = document.getElementById('servers');
  const status = document.getElementById('servers-status');
  const addressForm = document.getElementById('address-form');
  const addressField = document.getElementById('address');
  const addressStatus = document.getElementById('address-status');
  const stateLine = document.getElementById('link-state');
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

  // "host:port" or "[IPv6]:port": the host part, the port; or an error in words.
  function readAddress(value) {
    let host;
    let port;
    const bracketed = /^\[([^\]]*)\](?::(.*))?$/.exec(value);
    if (value.startsWith('[')) {
      if (!bracketed) return { error: 'The IPv6 address needs its closing "]".' };
      host = bracketed[1];
      port = bracketed[2];
      if (host === '') return { error: 'The address is empty.' };
      if (!/^[0-9a-f:.]+$/i.test(host) || !host.includes(':')) {
        return { error: 'The address in brackets is not an IPv6 address.' };
      }
      if (port === undefined) return { error: 'Give the port after the address: [IPv6]:port.' };
    } else {
      const colon = value.lastIndexOf(':');
      if (colon < 0) return { error: 'The port is required: host:port.' };
      host = value.slice(0, colon);
      port = value.slice(colon + 1);
      if (host === '') return { error: 'The host name or address is empty.' };
      if (host.includes(':')) return { error: 'Put an IPv6 address in brackets: [IPv6]:port.' };
      if (!/^[A-Za-z0-9.-]+$/.test(host)) {
        return { error: 'The host may hold only letters, digits, dots and hyphens.' };
      }
    }
    if (port === '') return { error: 'The port is required: host:port.' };
    if (!/^[0-9]{1,5}$/.test(port) || Number(port) < 1 || Number(port) > 65535) {
      return { error: 'The port must be a number from 1 to 65535.' };
    }
    return { value };
  }

  function addressError(message) {
    addressStatus.textContent = message;
    addressField.setAttribute('aria-invalid', 'true');
  }

  function useAddress() {
    const value = addressField.value.trim();
    addressField.value = value;
    if (value === '') return;
    const read = readAddress(value);
    if (read.error) {
      addressError(read.error);
      return;
    }
    if (!Inspector.sendToPlugin({ server: read.value })) {
      addressError('Not connected to Stream Deck.');
      return;
    }
    addressField.removeAttribute('aria-invalid');
    addressStatus.textContent = `Chosen: ${read.value}. Press the key to connect.`;
    for (const button of list.querySelectorAll('button.server')) button.setAttribute('aria-pressed', 'false');
  }

  function fromPlugin(payload) {
    if (typeof payload.state === 'string') stateLine.textContent = payload.state;
    if (typeof payload.address === 'string' && payload.address !== '' && document.activeElement !== addressField) {
      addressField.value = payload.address;
    }
    if (typeof payload.addressError === 'string') addressError(payload.addressError);
    show(payload);
  }

  Inspector.on('connected', ({ settings }) => {
    // A stored value with a port is a typed address.
    if (typeof settings.value === 'string' && settings.value.includes(':')) addressField.value = settings.value;
  });
  addressField.addEventListener('change', useAddress);
  addressField.addEventListener('input', () => {
    addressField.removeAttribute('aria-invalid');
    addressStatus.textContent = '';
  });
  addressForm.addEventListener('submit', (event) => {
    event.preventDefault();
    useAddress();
  });
  Inspector.on('fromPlugin', fromPlugin);
  Inspector.on('closed', () => {
    status.textContent = 'Not connected to Stream Deck.';
  });
})();

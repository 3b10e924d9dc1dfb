// The LB key's inspector: the servers the plug-in found, the chosen one marked,
// a field for a typed address, the backup server, and the state of the link.
// Choosing a server or a valid typed address sends {"server": value}; the key then
// connects on its next press. The backup, a found server or a typed address, is sent
// as {"backup": value} ("" for none) and stored by the plug-in in the key's settings.
// The plug-in sends {"servers": [...]}, {"state": text, "address": the typed address
// or ""}, and {"addressError": text} or {"backupError": text} when it refuses one.
// Those texts come in the user's language; the page's own come from texts.js.
'use strict';

(() => {
  const list = document.getElementById('servers');
  const status = document.getElementById('servers-status');
  const addressForm = document.getElementById('address-form');
  const addressField = document.getElementById('address');
  const addressStatus = document.getElementById('address-status');
  const stateLine = document.getElementById('link-state');
  const backupForm = document.getElementById('backup-form');
  const backupChoice = document.getElementById('backup');
  const backupField = document.getElementById('backup-address');
  const backupStatus = document.getElementById('backup-status');
  // The plug-in's stand-in entry when it has found nothing, known by its address: its
  // name is in the user's language. Not a server to choose.
  const NONE_ADDRESS = 'nothing';

  const text = (value) => (typeof value === 'string' ? value : '');

  // The key's main server and backup as stored or last chosen: a found server's
  // address, a typed "host:port", or "".
  let mainValue = '';
  let backupValue = '';
  // The servers of the last list, for the backup's choices.
  let found = [];

  function isPlaceholder(servers) {
    return servers.length === 1 && servers[0].address === NONE_ADDRESS;
  }

  function noneFound() {
    const item = document.createElement('li');
    item.className = 'hint';
    item.setAttribute('aria-disabled', 'true');
    return Texts.put(item, 'servers.none', 'No servers found');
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
    if (sameServer(server.address, backupValue)) {
      Texts.put(status, 'address.sameAsBackup', 'The main server is the same as the backup.');
      return;
    }
    if (!Inspector.sendToPlugin({ server: server.address })) {
      Texts.put(status, 'pi.lb.notConnected', 'Not connected to Stream Deck.');
      return;
    }
    for (const button of list.querySelectorAll('button.server')) {
      button.setAttribute('aria-pressed', button.dataset.address === server.address ? 'true' : 'false');
    }
    mainValue = server.address;
    Texts.put(status, 'pi.lb.chosenPress', 'Chosen: {server}. Press the key to connect.', {
      server: server.name || server.address,
    });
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
    found = isPlaceholder(servers) ? [] : servers;
    fillBackupChoices();
    // A found backup is named once the list names it.
    if (backupValue !== '' && backupStatus.dataset.text === 'pi.lb.backupChosen') {
      Texts.put(backupStatus, 'pi.lb.backupChosen', 'Backup: {server}', { server: backupLabel(backupValue) });
    }
    if (servers.length === 0 || isPlaceholder(servers)) {
      list.append(noneFound());
      Texts.put(status, 'pi.lb.startServer', 'Start Lyrabell with remote control on, on this network.');
      return;
    }
    for (const server of servers) {
      const item = document.createElement('li');
      item.append(serverButton(server));
      list.append(item);
    }
    const chosen = servers.find((server) => server.selected);
    if (chosen) {
      Texts.put(status, 'pi.lb.chosen', 'Chosen: {server}', { server: chosen.name || chosen.address });
    } else {
      Texts.put(status, 'pi.lb.noneChosen', 'No server chosen.');
    }
    if (focused !== undefined) {
      [...list.querySelectorAll('button.server')].find((b) => b.dataset.address === focused)?.focus();
    }
  }

  // Why a typed address is refused: the key of its text, and the English.
  const refused = (key, fallback) => ({ error: { key, fallback } });

  // "host:port" or "[IPv6]:port": the host part, the port; or why it is refused.
  function readAddress(value) {
    let host;
    let port;
    const bracketed = /^\[([^\]]*)\](?::(.*))?$/.exec(value);
    if (value.startsWith('[')) {
      if (!bracketed) return refused('address.v6Unclosed', 'The IPv6 address needs its closing "]".');
      host = bracketed[1];
      port = bracketed[2];
      if (host === '') return refused('address.empty', 'The address is empty.');
      if (!/^[0-9a-f:.]+$/i.test(host) || !host.includes(':')) {
        return refused('address.notV6', 'The address in brackets is not an IPv6 address.');
      }
      if (port === undefined) {
        return refused('address.v6NoPort', 'Give the port after the address: [IPv6]:port.');
      }
    } else {
      const colon = value.lastIndexOf(':');
      if (colon < 0) return refused('address.portRequired', 'The port is required: host:port.');
      host = value.slice(0, colon);
      port = value.slice(colon + 1);
      if (host === '') return refused('address.hostOrAddressEmpty', 'The host name or address is empty.');
      if (host.includes(':')) {
        return refused('address.v6NoBrackets', 'Put an IPv6 address in brackets: [IPv6]:port.');
      }
      if (!/^[A-Za-z0-9.-]+$/.test(host)) {
        return refused('address.hostChars', 'The host may hold only letters, digits, dots and hyphens.');
      }
    }
    if (port === '') return refused('address.portRequired', 'The port is required: host:port.');
    if (!/^[0-9]{1,5}$/.test(port) || Number(port) < 1 || Number(port) > 65535) {
      return refused('address.badPort', 'The port must be a number from 1 to 65535.');
    }
    return { value, host, port: Number(port) };
  }

  // A host as the network knows it: case, a trailing dot, the ".local" of discovery and an
  // IPv4 address's leading zeros make no other machine.
  function hostKey(host) {
    const name = host.toLowerCase().replace(/\.$/, '').replace(/\.local$/, '');
    return /^[0-9]+(\.[0-9]+){3}$/.test(name) ? name.split('.').map(Number).join('.') : name;
  }

  // Whether two server values lead to one server: typed addresses by host and port, found
  // servers by their address. A found server's port is the plug-in's to know, so a typed
  // address and a found server are left for it to compare.
  function sameServer(a, b) {
    if (!a || !b || a.includes(':') !== b.includes(':')) return false;
    if (!a.includes(':')) return hostKey(a) === hostKey(b);
    const [x, y] = [readAddress(a), readAddress(b)];
    return !x.error && !y.error && hostKey(x.host) === hostKey(y.host) && x.port === y.port;
  }

  // The page's own reason, or (without a key) the plug-in's, which comes in the user's language.
  function addressError(key, fallback) {
    Texts.put(addressStatus, key, fallback);
    addressField.setAttribute('aria-invalid', 'true');
  }

  function useAddress() {
    const value = addressField.value.trim();
    addressField.value = value;
    if (value === '') return;
    const read = readAddress(value);
    if (read.error) {
      addressError(read.error.key, read.error.fallback);
      return;
    }
    if (sameServer(read.value, backupValue)) {
      addressError('address.sameAsBackup', 'The main server is the same as the backup.');
      return;
    }
    if (!Inspector.sendToPlugin({ server: read.value })) {
      addressError('pi.lb.notConnected', 'Not connected to Stream Deck.');
      return;
    }
    mainValue = read.value;
    addressField.removeAttribute('aria-invalid');
    Texts.put(addressStatus, 'pi.lb.chosenPress', 'Chosen: {server}. Press the key to connect.', {
      server: read.value,
    });
    for (const button of list.querySelectorAll('button.server')) button.setAttribute('aria-pressed', 'false');
  }

  // ---- The backup server ----

  const choiceKind = () => backupChoice.selectedOptions[0]?.dataset.kind ?? 'none';

  // None, the found servers (and a stored one not found yet), a typed address; the
  // selection stays what it was.
  function fillBackupChoices() {
    const kind = choiceKind();
    const address = backupChoice.value;
    for (const option of backupChoice.querySelectorAll('option[data-kind="found"]')) option.remove();
    const servers = [...found];
    if (backupValue !== '' && !backupValue.includes(':') && !servers.some((s) => s.address === backupValue)) {
      servers.push({ name: '', address: backupValue });
    }
    const typed = backupChoice.querySelector('option[data-kind="typed"]');
    for (const server of servers) {
      const option = document.createElement('option');
      option.dataset.kind = 'found';
      option.value = server.address;
      option.textContent = server.name && server.name !== server.address ? `${server.name} (${server.address})` : server.address;
      typed.before(option);
    }
    selectBackup(kind, address);
  }

  function selectBackup(kind, address) {
    for (const option of backupChoice.options) {
      option.selected = option.dataset.kind === kind && (kind !== 'found' || option.value === address);
    }
    if (!backupChoice.selectedOptions[0]) backupChoice.options[0].selected = true;
  }

  // The stored backup: its choice, its address in the field, and a line that says it.
  function showStoredBackup() {
    const typed = backupValue.includes(':');
    selectBackup(backupValue === '' ? 'none' : typed ? 'typed' : 'found', backupValue);
    if (typed && document.activeElement !== backupField) backupField.value = backupValue;
    if (backupValue !== '') {
      Texts.put(backupStatus, 'pi.lb.backupChosen', 'Backup: {server}', { server: backupLabel(backupValue) });
    }
  }

  function backupLabel(value) {
    return found.find((server) => server.address === value)?.name || value;
  }

  // The page's own reason, or (without a key) the plug-in's.
  function backupError(key, fallback) {
    Texts.put(backupStatus, key, fallback);
    if (choiceKind() === 'typed') backupField.setAttribute('aria-invalid', 'true');
  }

  function sendBackup(value) {
    if (sameServer(value, mainValue)) {
      backupError('address.sameAsMain', 'The backup is the same server as the main one.');
      return;
    }
    if (!Inspector.sendToPlugin({ backup: value })) {
      backupError('pi.lb.notConnected', 'Not connected to Stream Deck.');
      return;
    }
    backupValue = value;
    backupField.removeAttribute('aria-invalid');
    if (value === '') {
      Texts.put(backupStatus, 'pi.lb.backupNoneChosen', 'No backup.');
    } else {
      Texts.put(backupStatus, 'pi.lb.backupChosen', 'Backup: {server}', { server: backupLabel(value) });
    }
  }

  function useBackupAddress() {
    const value = backupField.value.trim();
    backupField.value = value;
    if (value === '') {
      Texts.put(backupStatus, 'pi.lb.backupTypeAddress', "Type the backup's address: host:port or [IPv6]:port.");
      return;
    }
    selectBackup('typed', '');
    const read = readAddress(value);
    if (read.error) {
      backupError(read.error.key, read.error.fallback);
      return;
    }
    // Enter raises both the field's change and the form's submit: one choice, sent once.
    if (read.value === backupValue) return;
    sendBackup(read.value);
  }

  backupChoice.addEventListener('change', () => {
    const kind = choiceKind();
    if (kind === 'typed') {
      useBackupAddress();
      if (backupField.value === '') backupField.focus();
    } else {
      sendBackup(kind === 'found' ? backupChoice.value : '');
    }
  });
  backupField.addEventListener('change', useBackupAddress);
  backupField.addEventListener('input', () => {
    backupField.removeAttribute('aria-invalid');
    Texts.put(backupStatus, '');
  });
  backupForm.addEventListener('submit', (event) => {
    event.preventDefault();
    useBackupAddress();
  });

  function stored(settings) {
    mainValue = text(settings.value);
    backupValue = text(settings.backup);
  }

  function fromPlugin(payload) {
    if (typeof payload.state === 'string') {
      // From now on the line says what the plug-in says.
      Texts.put(stateLine, '', payload.state);
    }
    if (typeof payload.address === 'string' && payload.address !== '' && document.activeElement !== addressField) {
      addressField.value = payload.address;
    }
    if (typeof payload.address === 'string' && payload.address !== '') mainValue = payload.address;
    if (typeof payload.addressError === 'string') addressError('', payload.addressError);
    if (typeof payload.backupError === 'string') {
      // What the key keeps is what its settings hold.
      backupValue = text(Inspector.settings.backup);
      backupError('', payload.backupError);
    }
    show(payload);
  }

  Inspector.on('connected', ({ settings }) => {
    // A stored value with a port is a typed address.
    if (typeof settings.value === 'string' && settings.value.includes(':')) addressField.value = settings.value;
    stored(settings);
    fillBackupChoices();
    showStoredBackup();
  });
  // The settings as the plug-in wrote them: what it took of a choice.
  Inspector.on('settings', (settings) => {
    const before = backupValue;
    stored(settings);
    if (backupValue !== before) {
      fillBackupChoices();
      showStoredBackup();
    }
  });
  addressField.addEventListener('change', useAddress);
  addressField.addEventListener('input', () => {
    addressField.removeAttribute('aria-invalid');
    Texts.put(addressStatus, '');
  });
  addressForm.addEventListener('submit', (event) => {
    event.preventDefault();
    useAddress();
  });
  Inspector.on('fromPlugin', fromPlugin);
  Inspector.on('closed', () => {
    Texts.put(status, 'pi.lb.notConnected', 'Not connected to Stream Deck.');
  });
})();

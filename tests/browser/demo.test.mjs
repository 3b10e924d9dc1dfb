// The demo in a real browser: scripts/demo with the built plug-in, remote-sim
// announced over DNS-SD and deck-sim's page, driven through Debian's Chromium.
// VX_BUILD_DIR names the build folder (default build/); the screenshots of the
// deck go to <build>/screenshots/deck.png and live-keys.png.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { test } from 'node:test';
import { pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';
import { WebSocketServer } from 'ws';

const ROOT = resolve(import.meta.dirname, '..', '..');
const BUILD = resolve(ROOT, process.env.VX_BUILD_DIR ?? 'build');
const BUNDLE = join(BUILD, 'bundle', 'com.ambrell.lyrabell.sdPlugin');
const CHROMIUM = process.env.VX_CHROMIUM ?? '/usr/bin/chromium';
const SCREENSHOT = join(BUILD, 'screenshots', 'deck.png');
const LIVE_SCREENSHOT = join(BUILD, 'screenshots', 'live-keys.png');
// Generous: the machine may be busy, and discovery takes a few seconds.
const DEADLINE_MS = 60000;

const ACTIONS = {
  'com.ambrell.lyrabell.lb': 'lb',
  'com.ambrell.lyrabell.logo': 'logo',
  'com.ambrell.lyrabell.black': 'black',
  'com.ambrell.lyrabell.clear': 'clear',
  'com.ambrell.lyrabelp.livepreview': 'live',
  'com.ambrell.lyrabell.prevsched': 'prevsched',
  'com.ambrell.lyrabell.nextsched': 'nextsched',
  'com.ambrell.lyrabell.prevslide': 'prevslide',
  'com.ambrell.lyrabell.nextslide': 'nextslide',
  'com.ambrell.lyrabell.prevbuild': 'prevbuild',
  'com.ambrell.lyrabell.nextbuild': 'nextbuild',
  'com.ambrell.lyrabell.slidestart': 'slidestart',
  'com.ambrell.lyrabell.toggle': 'toggle',
  'com.ambrell.lyrabell.gotoslide': 'gotoslide',
  'com.ambrell.lyrabell.gotoschedule': 'gotosched',
  'com.ambrell.lyrabell.presstart': 'presstart',
  'com.ambrell.lyrabell.play': 'play',
  'com.ambrell.lyrabell.pause': 'pause',
  'com.ambrell.lyrabell.slide': 'slide',
  'com.ambrell.lyrabell.nextpreview': 'nextpreview',
};

// The key pictures as the plug-in sends them: data URLs of Base64Images.txt.
function keyPictures() {
  const pictures = new Map();
  for (const line of readFileSync(join(BUNDLE, 'Base64Images.txt'), 'utf8').split(/\r?\n/)) {
    const colon = line.lastIndexOf(':');
    if (colon > 0) pictures.set(line.slice(0, colon), `data:image/png;base64,${line.slice(colon + 1)}`);
  }
  return pictures;
}

// Starts scripts/demo in a process group of its own, as a terminal would, with
// its own runtime and data folders so that it shares no lock or cache.
// A headless Chromium with a profile folder of its own, which the caller removes.
async function launchChromium(viewport) {
  const profile = mkdtempSync(join(tmpdir(), 'vx-chromium-'));
  const browser = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    ...(viewport ? { viewport } : {}),
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  return { browser, profile };
}

async function startDemo(args = []) {
  const home = mkdtempSync(join(tmpdir(), 'vx-demo-'));
  mkdirSync(join(home, 'run'), { mode: 0o700 });
  const child = spawn(join(ROOT, 'scripts', 'demo'), ['--no-build', '--port', '0', ...args], {
    cwd: ROOT,
    detached: true,
    stdio: ['ignore', 'pipe', 'inherit'],
    env: {
      ...process.env,
      VX_SETUP_DONE: '1',
      VX_BUILD_DIR: BUILD,
      XDG_RUNTIME_DIR: join(home, 'run'),
      XDG_DATA_HOME: join(home, 'data'),
    },
  });
  const output = [];
  let discovery = true;
  let server = '';
  let backup = '';
  const url = await new Promise((resolveUrl, reject) => {
    const timer = setTimeout(() => reject(new Error(`no address from the demo:\n${output.join('\n')}`)), DEADLINE_MS);
    createInterface({ input: child.stdout }).on('line', (line) => {
      output.push(line);
      if (/DNS-SD is not available/.test(line)) discovery = false;
      const listening = /^demo: presentation simulator on (\S+) port (\d+)/.exec(line);
      if (listening) server = `${listening[1]}:${listening[2]}`;
      const second = /^demo: backup presentation simulator on (\S+) port (\d+)/.exec(line);
      if (second) backup = `${second[1]}:${second[2]}`;
      const match = /Open (http:\/\/\S+) in a browser/.exec(line);
      if (match) {
        clearTimeout(timer);
        resolveUrl(match[1]);
      }
    });
    child.once('exit', (code) => reject(new Error(`the demo ended (${code}):\n${output.join('\n')}`)));
  });
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      const exited = once(child, 'exit');
      process.kill(-child.pid, 'SIGINT'); // Ctrl-C
      await exited;
    }
    rmSync(home, { recursive: true, force: true });
  };
  return { child, url, discovery, server: () => server, backup: () => backup, output, stop };
}

// The plug-in's process id, from the host simulator's log.
function pluginPid() {
  const log = readFileSync(join(BUILD, 'demo', 'deck-sim.log'), 'utf8');
  const launched = log.split('\n').find((line) => line.includes('"event":"launched"'));
  return launched ? JSON.parse(launched).pid : 0;
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

const ready = existsSync(CHROMIUM) && existsSync(join(BUNDLE, 'Lyrabell.ESD.Plugin'));

test('the demo page drives the plug-in through the simulated host', { skip: !ready && 'needs Chromium and a built bundle', timeout: 600000 }, async (t) => {
  const pictures = keyPictures();
  const demo = await startDemo();
  const { browser, profile } = await launchChromium({ width: 1400, height: 720 });
  const shoot = async (page, path = SCREENSHOT) => {
    mkdirSync(join(BUILD, 'screenshots'), { recursive: true });
    await page.screenshot({ path, fullPage: true });
  };
  try {
    const page = browser.pages()[0] ?? (await browser.newPage());
    page.setDefaultTimeout(DEADLINE_MS);
    await page.goto(demo.url);
    const slot = (action) => page.locator(`.slot[data-action="${action}"]`);
    const picture = (action) => slot(action).locator('.key img');
    const title = (action) => slot(action).locator('.key .title');
    await page.waitForFunction(() => document.querySelectorAll('.slot').length === 20);

    await t.test('every key shows the picture the plug-in sent: offline', async () => {
      for (const [action, stem] of Object.entries(ACTIONS)) {
        await page.waitForFunction(
          ([selector, expected]) => document.querySelector(selector)?.src === expected,
          [`.slot[data-action="${action}"] .key img`, pictures.get(`${stem}_offline`)],
        );
      }
      assert.equal(await title('com.ambrell.lyrabell.gotoslide').textContent(), 'Goto');
      assert.equal(await title('com.ambrell.lyrabell.gotoschedule').textContent(), 'Goto');
      assert.equal(await title('com.ambrell.lyrabell.slide').textContent(), '');
      assert.equal(await page.locator('.dial-slot').count(), 1);
      await shoot(page);
    });

    const lbFrame = page.frameLocator('#inspector');
    await t.test('the connect key opens its inspector, linked through the host simulator', async () => {
      await slot('com.ambrell.lyrabell.lb').locator('.gear').click();
      await page.waitForFunction(() => !document.getElementById('inspector').hidden);
      await lbFrame.locator('#servers').waitFor();
      const registered = () =>
        readFileSync(join(BUILD, 'demo', 'deck-sim.log'), 'utf8').includes('"state":"registered"');
      const until = Date.now() + DEADLINE_MS;
      while (!registered() && Date.now() < until) await page.waitForTimeout(100);
      assert.ok(registered(), 'the inspector page registered with the host simulator');
    });

    await t.test('the plug-in answers its inspector with its server list and the state', async () => {
      await lbFrame.locator('#servers :is(button.server, li[aria-disabled="true"])').first().waitFor();
      await lbFrame.locator('#link-state', { hasText: 'disconnected' }).waitFor();
    });

    const address = lbFrame.getByLabel('Address', { exact: true });
    const addressStatus = lbFrame.locator('#address-status');
    await t.test('a typed address without a port or with a bad one is refused with a reason', async () => {
      for (const [typed, reason] of [
        ['stage', 'port is required'],
        ['stage:0', 'from 1 to 65535'],
        ['stage:70000', 'from 1 to 65535'],
        [':5000', 'is empty'],
        ['st@ge:5000', 'only letters, digits'],
        ['fe80::1:5000', 'in brackets'],
      ]) {
        await address.fill(typed);
        await address.press('Enter');
        await addressStatus.filter({ hasText: reason }).waitFor();
        assert.equal(await address.getAttribute('aria-invalid'), 'true', typed);
      }
      // Nothing was stored for the key.
      const log = readFileSync(join(BUILD, 'demo', 'deck-sim.log'), 'utf8');
      assert.ok(!/"setSettings"[^\n]*stage/.test(log), 'a refused address reached the key settings');
    });

    await t.test('the simulated server is chosen: from the list, or typed without DNS-SD', async () => {
      if (demo.discovery) {
        const listed = lbFrame.locator('button.server', { hasText: 'Lyrabell main on' });
        await listed.waitFor();
        await listed.click();
        await lbFrame.locator('button.server[aria-pressed="true"]', { hasText: 'Lyrabell main on' }).waitFor();
      } else {
        await address.fill(demo.server());
        await address.press('Enter');
        await addressStatus.filter({ hasText: `Chosen: ${demo.server()}` }).waitFor();
        assert.equal(await address.getAttribute('aria-invalid'), null);
      }
    });

    await t.test('pressing the connect key turns the keys from offline to pressed pictures', async () => {
      await picture('com.ambrell.lyrabell.lb').click();
      for (const action of ['com.ambrell.lyrabell.lb', 'com.ambrell.lyrabell.nextslide', 'com.ambrell.lyrabell.gotoslide']) {
        await page.waitForFunction(
          ([selector, expected]) => document.querySelector(selector)?.src === expected,
          [`.slot[data-action="${action}"] .key img`, pictures.get(`${ACTIONS[action]}_pressed`)],
        );
      }
      await lbFrame.locator('#link-state', { hasText: /^connected$/ }).waitFor();
    });

    await t.test('a server that stops and starts again is back by itself, and the state line says so', async () => {
      const lbPicture = (stem) =>
        page.waitForFunction(
          ([selector, expected]) => document.querySelector(selector)?.src === expected,
          ['.slot[data-action="com.ambrell.lyrabell.lb"] .key img', pictures.get(stem)],
        );
      process.kill(demo.child.pid, 'SIGUSR1');
      await lbFrame.locator('#link-state', { hasText: /^cannot reach .*trying again in \d+ s$/ }).waitFor();
      await lbPicture('lb_offline');
      await lbFrame.locator('#link-state', { hasText: /^connected$/ }).waitFor();
      await lbPicture('lb_pressed');
    });

    await t.test('next slide advances the simulated presentation', async () => {
      const caption = page.locator('#now-showing');
      await page.waitForFunction(() => document.getElementById('now-showing').dataset.slideNo !== undefined);
      const before = Number(await caption.getAttribute('data-slide-no'));
      await picture('com.ambrell.lyrabell.nextslide').click();
      await page.waitForFunction(
        (slide) => Number(document.getElementById('now-showing').dataset.slideNo) === slide,
        before + 1,
      );
    });

    const SLIDE = 'com.ambrell.lyrabell.slide';
    const caption = () =>
      page.evaluate(() => {
        const { presNo, slideNo } = document.getElementById('now-showing').dataset;
        return `${presNo}/${slideNo}`;
      });
    await t.test('the live keys show the slide, the next one, and the dial its strip', async () => {
      await page.waitForFunction(
        (selector) => /^\d+\/\d+\n\S/.test(document.querySelector(selector)?.textContent ?? ''),
        `.slot[data-action="${SLIDE}"] .key .title`,
      );
      await page.waitForFunction(
        () => document.querySelector('.slot[data-action="com.ambrell.lyrabell.nextpreview"] .key .title')?.textContent !== '',
      );
      await page.waitForFunction(() => /^\d+\/\d+$/.test(document.querySelector('.dial-slot .strip-slide')?.textContent ?? ''));
      // Each key and the strip are sent on their own pace: they agree once both have caught up.
      await page.waitForFunction(
        (selector) =>
          document.querySelector(selector)?.textContent.split('\n')[0] ===
          document.querySelector('.dial-slot .strip-slide')?.textContent,
        `.slot[data-action="${SLIDE}"] .key .title`,
      );
    });

    const slideFrame = page.frameLocator('#inspector');
    await t.test('with "Show the output" on, the current-slide key shows the output picture', async () => {
      await slot(SLIDE).locator('.gear').click();
      const box = slideFrame.getByLabel('Show the output');
      await box.check();
      await page.waitForFunction(
        ([selector, plain]) => {
          const src = document.querySelector(selector)?.src ?? '';
          return src.startsWith('data:image/png;base64,') && src !== plain;
        },
        [`.slot[data-action="${SLIDE}"] .key img`, pictures.get('slide_pressed')],
      );
      await page.waitForFunction(() => document.querySelector('.dial-slot .strip-picture')?.dataset.source === 'plugin');
    });

    await t.test('the dial steps slides, and its press toggles the black screen', async () => {
      const before = await caption();
      await page.locator('.dial-slot .turn-right').click();
      await page.waitForFunction((shown) => {
        const { presNo, slideNo } = document.getElementById('now-showing').dataset;
        return `${presNo}/${slideNo}` !== shown;
      }, before);
      for (const on of ['true', 'false']) {
        await page.locator('.dial-slot .press').click();
        await page.waitForFunction((state) => document.getElementById('screen-black').dataset.on === state, on);
      }
      await shoot(page, LIVE_SCREENSHOT);
    });

    const gotoFrame = page.frameLocator('#inspector');
    await t.test('a goto number set in the inspector becomes the key title', async () => {
      await slot('com.ambrell.lyrabell.gotoslide').locator('.gear').click();
      const field = gotoFrame.getByLabel('Slide number');
      await field.fill('2');
      await field.press('Enter');
      await page.waitForFunction(
        () => document.querySelector('.slot[data-action="com.ambrell.lyrabell.gotoslide"] .title')?.textContent === 'Goto 2',
      );
    });

    await t.test('an invalid number is put back, and the page says why', async () => {
      const field = gotoFrame.getByLabel('Slide number');
      await field.fill('abc');
      await field.press('Enter');
      await gotoFrame.locator('#number-status', { hasText: 'not a whole number' }).waitFor();
      assert.equal(await field.inputValue(), '2');
      assert.equal(await title('com.ambrell.lyrabell.gotoslide').textContent(), 'Goto 2');
      await shoot(page);
    });
  } finally {
    await browser.close();
    rmSync(profile, { recursive: true, force: true });
    const plugin = pluginPid();
    await demo.stop();
    assert.equal(demo.child.exitCode, 0, demo.output.join('\n'));
    if (plugin) assert.equal(alive(plugin), false, 'Ctrl-C ended the plug-in too');
  }
});

// ---- The settings pages in the host's language ----
// Each page fills its marked texts (data-text, data-text-<attribute>) from the bundle's
// language file; what a page shows beyond them comes from the plug-in or the network.

const squash = (text) => text.replace(/\s+/g, ' ').trim();

function localization(language, bundle = BUNDLE) {
  return JSON.parse(readFileSync(join(bundle, `${language}.json`), 'utf8')).Localization;
}

// Runs in the page: its marked texts as shown, and any words outside them.
function readPageTexts() {
  const squash = (text) => text.replace(/\s+/g, ' ').trim();
  const texts = [];
  for (const element of document.querySelectorAll('*')) {
    for (const attribute of element.attributes) {
      const where = element.id || element.tagName.toLowerCase();
      if (attribute.name === 'data-text') {
        texts.push({ key: attribute.value, shown: squash(element.textContent), where });
      } else if (attribute.name.startsWith('data-text-')) {
        const name = attribute.name.slice('data-text-'.length);
        texts.push({ key: attribute.value, shown: element.getAttribute(name) ?? '', where: `${where}[${name}]` });
      }
    }
  }
  // The state line says what the plug-in sends; server names and addresses are the network's.
  const unmarked = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (squash(node.textContent) === '') continue;
    if (node.parentElement.closest('[data-text], #link-state, .server, option[data-kind="found"], script')) continue;
    unmarked.push(squash(node.textContent));
  }
  return { lang: document.documentElement.lang, title: document.title, texts, unmarked };
}

// Every marked text is the language's own (placeholders filled in); none is left in English
// unless the language says it with the same words; no word of the page is unmarked.
function assertPageIn(found, language, bundle = BUNDLE) {
  const english = localization('en', bundle);
  const local = language === 'en' ? english : localization(language, bundle);
  assert.equal(found.lang, language.replace('_', '-'));
  assert.deepEqual(found.unmarked, [], 'words of the page that come from no language file');
  assert.ok(found.texts.some((text) => text.where === 'title'), 'the page title is marked');
  for (const { key, shown, where } of found.texts) {
    assert.ok(typeof english[key] === 'string', `${where}: "${key}" is no text of en.json`);
    const expected = squash(local[key]);
    const pattern = expected.replace(/[.*+?^${}()|[\]\\]/g, '\\$&').replace(/\\\{\w+\\\}/g, '.+');
    assert.match(shown, new RegExp(`^${pattern}$`), `${where} (${key}) in ${language}`);
    if (expected !== squash(english[key])) assert.notEqual(shown, squash(english[key]), `${where} is in English`);
  }
}

async function inspectorFrame(page) {
  return (await page.locator('#inspector').elementHandle()).contentFrame();
}

const PAGES = {
  lb: 'com.ambrell.lyrabell.lb',
  goto: 'com.ambrell.lyrabell.gotoslide',
  slide: 'com.ambrell.lyrabell.slide',
};

test('the settings pages, loaded from files as hosts load them, speak the host\'s language', { skip: !existsSync(CHROMIUM) && 'needs Chromium', timeout: 300000 }, async (t) => {
  // The bundle's pages and language files, and a German file that is broken.
  const bundle = mkdtempSync(join(tmpdir(), 'vx-pages-'));
  cpSync(join(ROOT, 'pi'), join(bundle, 'pi'), { recursive: true });
  for (const language of ['en', 'ja', 'zh_TW']) {
    cpSync(join(ROOT, 'bundle', 'lang', `${language}.json`), join(bundle, `${language}.json`));
  }
  writeFileSync(join(bundle, 'de.json'), '{"Localization": {"pi.lb.server": "Ser');
  // Hosts let their pages read the plug-in's files; a plain browser does not.
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--allow-file-access-from-files'],
  });
  // As a host calls it; on port 9 nothing listens, so the link fails.
  const open = async (name, language, port = 9, settings = {}) => {
    const page = await browser.newPage();
    page.setDefaultTimeout(DEADLINE_MS);
    await page.goto(pathToFileURL(join(bundle, 'pi', `${name}.html`)).href);
    await page.evaluate(
      ([action, port, info, settings]) =>
        connectElgatoStreamDeckSocket(port, 'CONTEXT', 'registerPropertyInspector', info,
          JSON.stringify({ action, payload: { settings } })),
      [PAGES[name], String(port), JSON.stringify({ application: { language } }), settings],
    );
    return page;
  };
  try {
    for (const [language, lang] of [['ja', 'ja'], ['zh_TW', 'zh-TW']]) {
      await t.test(`every page in ${language}`, async () => {
        for (const name of Object.keys(PAGES)) {
          const page = await open(name, language);
          await page.waitForFunction((wanted) => document.documentElement.lang === wanted, lang);
          assertPageIn(await page.evaluate(readPageTexts), language, bundle);
          await page.close();
        }
      });
    }

    await t.test('English when the language is unknown, missing, or its file is broken or missing', async () => {
      for (const info of [{ application: { language: 'xx' } }, { application: {} }, {},
        { application: { language: 'de' } }, { application: { language: 'ko' } }]) {
        const page = await open('lb', 'en');
        assert.equal(await page.evaluate((hostInfo) => Texts.load(hostInfo), info), 'en', JSON.stringify(info));
        assertPageIn(await page.evaluate(readPageTexts), 'en', bundle);
        await page.close();
      }
    });

    await t.test('a message the page shows later is in the language too', async () => {
      const page = await open('lb', 'ja');
      // The link to the host failed: the page says so, in Japanese.
      await page.locator('#servers-status', { hasText: localization('ja', bundle)['pi.lb.notConnected'] }).waitFor();
      await page.fill('#address', 'stage');
      await page.press('#address', 'Enter');
      await page.locator('#address-status', { hasText: localization('ja', bundle)['address.portRequired'] }).waitFor();
      assertPageIn(await page.evaluate(readPageTexts), 'ja', bundle);
      await page.close();
    });

    await t.test('the plug-in\'s entry for no server found is known by its address, not its words', async () => {
      const local = localization('ja', bundle);
      // A host that hands the page the plug-in's list, its one entry named in Japanese.
      const host = new WebSocketServer({ host: '127.0.0.1', port: 0 });
      await once(host, 'listening');
      host.on('connection', (socket) =>
        socket.once('message', () =>
          socket.send(JSON.stringify({
            event: 'sendToPropertyInspector',
            action: PAGES.lb,
            context: 'CONTEXT',
            payload: { servers: [{ name: local['servers.none'], address: 'nothing', selected: 'true' }] },
          })),
        ),
      );
      try {
        const page = await open('lb', 'ja', host.address().port);
        await page.locator('#servers-status', { hasText: local['pi.lb.startServer'] }).waitFor();
        assert.equal(await page.locator('#servers li[aria-disabled="true"]').textContent(), local['servers.none']);
        assert.equal(await page.locator('#servers button.server').count(), 0, 'offered as a server to choose');
        assertPageIn(await page.evaluate(readPageTexts), 'ja', bundle);
        await page.close();
      } finally {
        host.close();
      }
    });

    await t.test('the backup: the stored one shown, one equal to the main refused, the plug-in\'s refusal shown', async () => {
      const local = localization('ja', bundle);
      // A host that holds the page's messages and answers a backup with the plug-in's refusal.
      const host = new WebSocketServer({ host: '127.0.0.1', port: 0 });
      await once(host, 'listening');
      const received = [];
      host.on('connection', (socket) =>
        socket.on('message', (data) => {
          const message = JSON.parse(data);
          received.push(message);
          if (message.event !== 'sendToPlugin') return;
          socket.send(JSON.stringify({
            event: 'sendToPropertyInspector',
            action: PAGES.lb,
            context: 'CONTEXT',
            payload: { backupError: 'REFUSED BY THE PLUG-IN' },
          }));
        }),
      );
      try {
        const page = await open('lb', 'ja', host.address().port, { command: 'server', value: '10.0.0.5:5000', backup: '10.0.0.6:5000' });
        await page.locator('#backup-status', { hasText: local['pi.lb.backupChosen'].replace('{server}', '10.0.0.6:5000') }).waitFor();
        assert.equal(await page.locator('#backup option:checked').getAttribute('data-kind'), 'typed');
        assert.equal(await page.inputValue('#backup-address'), '10.0.0.6:5000');
        assert.equal(await page.inputValue('#address'), '10.0.0.5:5000');
        assertPageIn(await page.evaluate(readPageTexts), 'ja', bundle);
        // The main server typed again as the backup, in other spellings too: refused here.
        for (const typed of ['10.0.0.5:5000', '010.000.000.005:05000']) {
          await page.fill('#backup-address', typed);
          await page.press('#backup-address', 'Enter');
          await page.locator('#backup-status', { hasText: local['address.sameAsMain'] }).waitFor();
        }
        // And the backup typed as the main server.
        await page.fill('#address', '10.0.0.6:5000');
        await page.press('#address', 'Enter');
        await page.locator('#address-status', { hasText: local['address.sameAsBackup'] }).waitFor();
        assert.deepEqual(received.filter((m) => m.event === 'sendToPlugin'), [], 'a refused choice reached the plug-in');
        // One the page lets pass, the plug-in may still refuse: its reason is shown as it comes.
        await page.fill('#backup-address', '10.0.0.7:5000');
        await page.press('#backup-address', 'Enter');
        await page.locator('#backup-status', { hasText: 'REFUSED BY THE PLUG-IN' }).waitFor();
        assert.equal(await page.getAttribute('#backup-address', 'aria-invalid'), 'true');
        assert.deepEqual(received.filter((m) => m.event === 'sendToPlugin').map((m) => m.payload), [{ backup: '10.0.0.7:5000' }]);
        // None is sent as "".
        await page.selectOption('#backup', { index: 0 });
        const sent = () => received.filter((m) => m.event === 'sendToPlugin');
        for (const until = Date.now() + DEADLINE_MS; sent().length < 2 && Date.now() < until;) await page.waitForTimeout(50);
        assert.deepEqual(sent().at(-1)?.payload, { backup: '' });
        await page.close();
      } finally {
        host.close();
      }
    });
  } finally {
    await browser.close();
    rmSync(bundle, { recursive: true, force: true });
  }
});

for (const language of ['de', 'ja']) {
  test(`the demo in ${language}: the connect key's settings in the host's language`, { skip: !ready && 'needs Chromium and a built bundle', timeout: 600000 }, async (t) => {
    const local = localization(language);
    const demo = await startDemo(['--language', language]);
    const { browser, profile } = await launchChromium({ width: 1400, height: 720 });
    try {
      const page = browser.pages()[0] ?? (await browser.newPage());
      page.setDefaultTimeout(DEADLINE_MS);
      await page.goto(demo.url);
      await page.waitForFunction(() => document.querySelectorAll('.slot').length === 20);
      const slot = (action) => page.locator(`.slot[data-action="${action}"]`);

      await t.test('the host shows the actions by their names in the language', async () => {
        const names = JSON.parse(readFileSync(join(BUNDLE, `${language}.json`), 'utf8'));
        assert.equal(await slot(PAGES.lb).locator('.key').getAttribute('title'), names[PAGES.lb].Tooltip);
      });

      await t.test('the connect key\'s settings: every label in the language, and a refused address too', async () => {
        await slot(PAGES.lb).locator('.gear').click();
        const frame = await inspectorFrame(page);
        await frame.waitForFunction((wanted) => document.documentElement.lang === wanted, language);
        // The plug-in has answered with its server list.
        await frame.locator('#servers-status:not(:empty)').waitFor();
        await frame.fill('#address', 'stage');
        await frame.press('#address', 'Enter');
        await frame.locator('#address-status', { hasText: local['address.portRequired'] }).waitFor();
        assertPageIn(await frame.evaluate(readPageTexts), language);
        mkdirSync(join(BUILD, 'screenshots'), { recursive: true });
        await page.screenshot({ path: join(BUILD, 'screenshots', `inspector-${language}.png`), fullPage: true });
      });

      await t.test('a goto key\'s settings: its label, and why a number is refused', async () => {
        await slot(PAGES.goto).locator('.gear').click();
        const frame = await inspectorFrame(page);
        await frame.waitForFunction((wanted) => document.documentElement.lang === wanted, language);
        await frame.locator('#number-label', { hasText: local['pi.goto.slideNumber'] }).waitFor();
        await frame.fill('#number', '-4');
        await frame.press('#number', 'Enter');
        const refused = local['pi.goto.refused'].replace('{value}', '-4');
        await frame.locator('#number-status', { hasText: refused }).waitFor();
        await frame.locator('#number-status', { hasText: local['pi.goto.keepsNone'] }).waitFor();
        assertPageIn(await frame.evaluate(readPageTexts), language);
      });
    } finally {
      await browser.close();
      rmSync(profile, { recursive: true, force: true });
      await demo.stop();
      assert.equal(demo.child.exitCode, 0, demo.output.join('\n'));
    }
  });
}

// ---- The key guards' fields ----
// A confirm chosen in a key's inspector is stored in the key's settings, and a stored value
// that is not one of the choices shows the default, as the plug-in reads it.
test('the guard fields store a key\'s confirm', { skip: !ready && 'needs Chromium and a built bundle', timeout: 600000 }, async () => {
  const BLACK = 'com.ambrell.lyrabell.black';
  // The settings the inspector pages stored last, from the host simulator's log.
  const stored = () => {
    const lines = readFileSync(join(BUILD, 'demo', 'deck-sim.log'), 'utf8').split('\n');
    const saved = lines
      .filter((line) => line.includes('"setSettings"'))
      .map((line) => JSON.parse(line))
      .filter((entry) => entry.event === 'inspector' && entry.message?.event === 'setSettings');
    return saved.at(-1)?.message.payload;
  };
  const until = async (condition, what) => {
    const deadline = Date.now() + DEADLINE_MS;
    while (!(await condition()) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
    assert.ok(await condition(), what);
  };

  const demo = await startDemo();
  const { browser, profile } = await launchChromium();
  try {
    const page = browser.pages()[0] ?? (await browser.newPage());
    page.setDefaultTimeout(DEADLINE_MS);
    await page.goto(demo.url);
    await page.waitForFunction(() => document.querySelectorAll('.slot').length === 20);
    const gear = page.locator(`.slot[data-action="${BLACK}"] .gear`);
    const inspector = page.frameLocator('#inspector');
    const confirm = inspector.locator('#guard-confirm');
    const hold = inspector.locator('#guard-hold');

    await gear.click();
    await confirm.selectOption('hold');
    await hold.selectOption('2000');
    await until(() => stored()?.confirm === 'hold' && stored()?.holdMs === 2000, 'Hold 2 s is stored');
    // A black key has no repeat to ignore.
    assert.equal(await inspector.locator('#guard-repeat-item').isHidden(), true);

    // A stored hold time that is not one of the choices shows the default, 1 s.
    const frame = page.frames().find((f) => f.url().includes('guard.html'));
    await frame.evaluate(() => Inspector.setSettings({ confirm: 'hold', holdMs: '2000' }));
    await until(() => stored()?.holdMs === '2000', 'the malformed value is stored');
    await gear.click();
    await until(async () => (await hold.inputValue()) === '1000' && (await confirm.inputValue()) === 'hold',
      'the page shows Hold and the default time');
  } finally {
    await browser.close();
    rmSync(profile, { recursive: true, force: true });
    await demo.stop();
  }
});

// ---- The backup server ----
// The demo runs a main and a backup simulator. The connect key's settings choose the
// backup; once connected, every press reaches both, and the backup leads while the
// main one is stopped from the page.

// The connect key's settings as the plug-in last wrote them, from the host simulator's log.
function lbSettings() {
  let settings = null;
  for (const line of readFileSync(join(BUILD, 'demo', 'deck-sim.log'), 'utf8').split('\n')) {
    if (!line.includes('"setSettings"')) continue;
    const { message } = JSON.parse(line);
    if (message?.event === 'setSettings' && message.payload?.command === 'server') settings = message.payload;
  }
  return settings;
}

async function until(page, check, what) {
  const deadline = Date.now() + DEADLINE_MS;
  while (!check()) {
    assert.ok(Date.now() < deadline, `timed out: ${what}`);
    await page.waitForTimeout(100);
  }
}

test('the backup server: chosen in the connect key\'s settings, leading while the main one is stopped', { skip: !ready && 'needs Chromium and a built bundle', timeout: 600000 }, async (t) => {
  const demo = await startDemo();
  const { browser, profile } = await launchChromium({ width: 1600, height: 800 });
  try {
    const page = browser.pages()[0] ?? (await browser.newPage());
    page.setDefaultTimeout(DEADLINE_MS);
    await page.goto(demo.url);
    await page.waitForFunction(() => document.querySelectorAll('.slot').length === 20);
    const slot = (action) => page.locator(`.slot[data-action="${action}"]`);
    const frame = page.frameLocator('#inspector');
    const choice = frame.locator('#backup');
    const field = frame.locator('#backup-address');
    const backupStatus = frame.locator('#backup-status');
    const stateLine = frame.locator('#link-state');
    const stored = () => lbSettings()?.backup;
    const openSettings = async () => {
      await slot(PAGES.lb).locator('.gear').click();
      await frame.locator('#servers-status:not(:empty)').waitFor();
    };
    // The found servers' choices, once the plug-in has listed both.
    const option = (name) => choice.locator('option[data-kind="found"]', { hasText: name });
    // The main and the backup as the key stores them.
    let main = demo.server();
    let backup = demo.backup();

    await t.test('both presentations side by side, each with its stop button', async () => {
      await page.locator('[data-view="/presentation/backup/"]:not([hidden])').waitFor();
      await page.waitForFunction(() => document.getElementById('backup-now-showing').dataset.slideNo !== undefined);
      await page.locator('#server-toggle', { hasText: 'Stop the main server' }).waitFor();
      await page.locator('#backup-server-toggle', { hasText: 'Stop the backup server' }).waitFor();
    });

    await t.test('the main server is chosen; the backup is none', async () => {
      await openSettings();
      assert.equal(await choice.locator('option:checked').getAttribute('data-kind'), 'none');
      if (demo.discovery) {
        await frame.locator('button.server', { hasText: 'Lyrabell main on' }).click();
        await frame.locator('button.server[aria-pressed="true"]', { hasText: 'Lyrabell main on' }).waitFor();
        main = await frame.locator('button.server[aria-pressed="true"]').getAttribute('data-address');
      } else {
        await frame.locator('#address').fill(main);
        await frame.locator('#address').press('Enter');
      }
      await until(page, () => lbSettings()?.value === main, 'the main server stored');
    });

    await t.test('an invalid backup address is refused with its reason, and nothing is stored', async () => {
      for (const [typed, reason] of [
        ['stage', 'port is required'],
        ['stage:0', 'from 1 to 65535'],
        ['fe80::1:5000', 'in brackets'],
      ]) {
        await field.fill(typed);
        await field.press('Enter');
        await backupStatus.filter({ hasText: reason }).waitFor();
        assert.equal(await field.getAttribute('aria-invalid'), 'true', typed);
        assert.equal(await choice.locator('option:checked').getAttribute('data-kind'), 'typed');
      }
      assert.equal(stored() ?? '', '');
    });

    await t.test('a backup that is the main server is refused', async () => {
      const refused = 'The backup is the same server as the main one.';
      const mainPort = demo.server().split(':').pop();
      if (demo.discovery) {
        // The same found server: the page knows.
        await option('Lyrabell main on').waitFor({ state: 'attached' });
        await choice.selectOption({ label: await option('Lyrabell main on').textContent() });
        await backupStatus.filter({ hasText: refused }).waitFor();
        // A found server typed by its name and port: only the plug-in knows its port.
        await field.fill(`${main}:${mainPort}`);
        await field.press('Enter');
        await backupStatus.filter({ hasText: refused }).waitFor();
        await frame.locator('#backup-address[aria-invalid="true"]').waitFor();
      } else {
        // Typed twice, also in another spelling of the same address.
        const [host, port] = [main.slice(0, main.lastIndexOf(':')), main.split(':').pop()];
        const respelled = /^\d+(\.\d+){3}$/.test(host)
          ? host.split('.').map((part) => part.padStart(3, '0')).join('.')
          : host.toUpperCase();
        for (const typed of [main, `${respelled}:${port}`]) {
          await field.fill(typed);
          await field.press('Enter');
          await backupStatus.filter({ hasText: refused }).waitFor();
        }
      }
      assert.equal(stored() ?? '', '');
    });

    await t.test('a valid backup is stored as "backup" beside the server', async () => {
      if (demo.discovery) {
        await option('Lyrabell backup on').waitFor({ state: 'attached' });
        const label = await option('Lyrabell backup on').textContent();
        backup = await option('Lyrabell backup on').getAttribute('value');
        await choice.selectOption({ label });
      } else {
        await field.fill(backup);
        await field.press('Enter');
      }
      await backupStatus.filter({ hasText: 'Backup: ' }).waitFor();
      await until(page, () => stored() === backup, 'the backup stored');
      assert.equal(lbSettings().value, main);
    });

    await t.test('the settings opened again show the stored backup', async () => {
      await slot('com.ambrell.lyrabell.gotoslide').locator('.gear').click();
      await frame.locator('#number').waitFor();
      await openSettings();
      const kind = demo.discovery ? 'found' : 'typed';
      await frame.locator(`#backup option[data-kind="${kind}"]:checked`).waitFor({ state: 'attached' });
      assert.equal(await choice.inputValue(), demo.discovery ? backup : '');
      if (!demo.discovery) assert.equal(await field.inputValue(), backup);
      await backupStatus.filter({ hasText: 'Backup: ' }).waitFor();
    });

    const slideOf = (prefix) =>
      page.evaluate((id) => document.getElementById(id).dataset.slideNo, `${prefix}now-showing`);
    await t.test('connected, the state line shows both servers in step', async () => {
      await slot(PAGES.lb).locator('.key img').click();
      await stateLine.filter({ hasText: /^main: connected · backup: connected, in step$/ }).waitFor();
      // A press reaches both.
      const before = await slideOf('backup-');
      await slot('com.ambrell.lyrabell.nextslide').locator('.key img').click();
      await page.waitForFunction(
        (shown) => document.getElementById('backup-now-showing').dataset.slideNo !== shown &&
          document.getElementById('now-showing').dataset.slideNo === document.getElementById('backup-now-showing').dataset.slideNo,
        before,
      );
    });

    await t.test('the main server stopped from the page: the backup leads, and takes the presses', async () => {
      await page.locator('#server-toggle').click();
      await page.locator('#server-state', { hasText: 'The main server is stopped.' }).waitFor();
      await stateLine.filter({ hasText: /^main: .* · backup: connected, leading$/ }).waitFor();
      const before = await slideOf('backup-');
      await slot('com.ambrell.lyrabell.nextslide').locator('.key img').click();
      await page.waitForFunction(
        (shown) => document.getElementById('backup-now-showing').dataset.slideNo !== shown, before);
    });

    await t.test('started again, the main server catches up and leads', async () => {
      await page.locator('#server-toggle', { hasText: 'Start the main server' }).click();
      await stateLine.filter({ hasText: /^main: connected · backup: connected, in step$/ }).waitFor();
      await page.waitForFunction(() =>
        document.getElementById('now-showing').dataset.slideNo === document.getElementById('backup-now-showing').dataset.slideNo &&
        document.getElementById('now-showing').dataset.presNo === document.getElementById('backup-now-showing').dataset.presNo);
      mkdirSync(join(BUILD, 'screenshots'), { recursive: true });
      await page.screenshot({ path: join(BUILD, 'screenshots', 'backup.png'), fullPage: true });
    });

    await t.test('no backup: the state line is the main one\'s alone', async () => {
      await choice.selectOption({ index: 0 });
      await backupStatus.filter({ hasText: 'No backup.' }).waitFor();
      await until(page, () => (stored() ?? '') === '', 'no backup stored');
      await stateLine.filter({ hasText: /^connected$/ }).waitFor();
    });
  } finally {
    await browser.close();
    rmSync(profile, { recursive: true, force: true });
    await demo.stop();
    assert.equal(demo.child.exitCode, 0, demo.output.join('\n'));
  }
});

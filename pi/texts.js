// The inspector pages in the user's language. The pages' markup holds the English
// texts; an element whose text is a text of the language files carries
// data-text="key", an attribute data-text-<attribute>="key". Once the host's
// information document names the language, the bundle's <language>.json beside the
// manifest is loaded and every such element of the document is filled from its
// "Localization" block. Scripts ask for a text by key with the English as fallback.
'use strict';

const Texts = (() => {
  const LANGUAGES = ['en', 'de', 'es', 'fr', 'ja', 'ko', 'zh_CN', 'zh_TW'];
  // Hosts load pages from files, where a request that never ends is possible.
  const LOAD_TIMEOUT_MS = 5000;
  let table = {};
  // Elements a script filled: the English and the values of their placeholders, so a
  // later fill keeps what they say.
  const shown = new WeakMap();
  // The English of the markup, taken before the first fill replaces it.
  const english = new WeakMap();

  // "en", "de", ... as hosts send them; "de_DE" or "zh-TW" are read as the nearest file.
  function pick(language) {
    if (typeof language !== 'string') return 'en';
    const name = language.replace('-', '_');
    if (LANGUAGES.includes(name)) return name;
    const region = LANGUAGES.find((known) => known.toLowerCase() === name.toLowerCase());
    if (region) return region;
    const base = name.split('_')[0].toLowerCase();
    return LANGUAGES.includes(base) ? base : 'en';
  }

  function format(template, params) {
    if (!params) return template;
    return template.replace(/\{(\w+)\}/g, (whole, name) =>
      Object.prototype.hasOwnProperty.call(params, name) ? String(params[name]) : whole,
    );
  }

  function text(key, fallback, params) {
    const template = typeof table[key] === 'string' ? table[key] : fallback;
    return format(typeof template === 'string' ? template : '', params);
  }

  function markupEnglish(element, slot, current) {
    let texts = english.get(element);
    if (!texts) english.set(element, (texts = {}));
    if (!(slot in texts)) texts[slot] = current;
    return texts[slot];
  }

  function fill(root = document) {
    for (const element of root.querySelectorAll('*')) {
      for (const attribute of [...element.attributes]) {
        if (attribute.name === 'data-text') {
          const script = shown.get(element);
          if (script) {
            element.textContent = text(attribute.value, script.fallback, script.params);
          } else {
            const fallback = markupEnglish(element, '', element.textContent.replace(/\s+/g, ' ').trim());
            element.textContent = text(attribute.value, fallback);
          }
        } else if (attribute.name.startsWith('data-text-')) {
          const name = attribute.name.slice('data-text-'.length);
          const fallback = markupEnglish(element, name, element.getAttribute(name) ?? '');
          element.setAttribute(name, text(attribute.value, fallback));
        }
      }
    }
  }

  // Shows a text in an element and marks it as one of the language files' texts. Without
  // a key the element shows `fallback` as it is (a text in the user's language already,
  // such as the plug-in's), or nothing.
  function put(element, key, fallback, params) {
    if (!key) {
      shown.delete(element);
      element.removeAttribute('data-text');
      element.textContent = typeof fallback === 'string' ? fallback : '';
      return element;
    }
    shown.set(element, { fallback, params });
    element.dataset.text = key;
    element.textContent = text(key, fallback, params);
    return element;
  }

  // Only the strings of the "Localization" block count; anything else is left out.
  function read(document) {
    const block = document?.Localization;
    if (!block || typeof block !== 'object' || Array.isArray(block)) return null;
    const strings = {};
    for (const [key, value] of Object.entries(block)) if (typeof value === 'string') strings[key] = value;
    return strings;
  }

  // The file beside the manifest, one folder up from the pages. XMLHttpRequest rather than
  // fetch: hosts load the pages from files, which fetch refuses; a file answers status 0.
  function request(language) {
    return new Promise((resolve) => {
      const xhr = new XMLHttpRequest();
      try {
        xhr.open('GET', new URL(`../${language}.json`, document.baseURI).href);
      } catch {
        resolve(null);
        return;
      }
      xhr.timeout = LOAD_TIMEOUT_MS;
      xhr.overrideMimeType('application/json; charset=utf-8');
      xhr.addEventListener('loadend', () => {
        if ((xhr.status !== 200 && xhr.status !== 0) || !xhr.responseText) {
          resolve(null);
          return;
        }
        try {
          resolve(read(JSON.parse(xhr.responseText)));
        } catch {
          resolve(null);
        }
      });
      try {
        xhr.send();
      } catch {
        resolve(null);
      }
    });
  }

  // The language of the host's information document; English when it is missing or
  // unknown, or its file cannot be read. Never fails.
  async function load(info) {
    const language = pick(info?.application?.language);
    const strings = language === 'en' ? null : await request(language);
    const used = strings ? language : 'en';
    table = strings ?? {};
    document.documentElement.lang = used.replace('_', '-');
    fill();
    return used;
  }

  return { load, text, put, fill };
})();

// Pages that may do without this file ask for it as window.Texts.
window.Texts = Texts;

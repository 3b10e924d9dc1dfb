// The goto keys' inspector: one number field. Each change sends {"slide": text}
// or {"schedule": text}; the plug-in answers a number it refuses with a "goto"
// payload holding the last valid one, which goes back into the field.
'use strict';

(() => {
  const form = document.getElementById('goto-form');
  const field = document.getElementById('number');
  const label = document.getElementById('number-label');
  const status = document.getElementById('number-status');
  const KINDS = {
    'com.ambrell.lyrabell.gotoslide': { member: 'slide', label: ['pi.goto.slideNumber', 'Slide number'] },
    'com.ambrell.lyrabell.gotoschedule': {
      member: 'schedule',
      label: ['pi.goto.itemNumber', 'Schedule item number'],
    },
  };
  const NOTICE_MS = 4000;
  let kind = null;
  let sent = null; // the text last sent and not yet answered
  let committed = ''; // what the key holds as far as the page knows
  let noticeTimer = 0;

  // The refused text, and what the key keeps now: two sentences.
  function notice(refused, kept) {
    clearTimeout(noticeTimer);
    const sentence = (...text) => Texts.put(document.createElement('span'), ...text);
    const why = sentence('pi.goto.refused', '"{value}" is not a whole number from 1 up.', { value: refused });
    const keeps =
      kept === ''
        ? sentence('pi.goto.keepsNone', 'The key keeps no number.')
        : sentence('pi.goto.keeps', 'The key keeps {number}.', { number: kept });
    // East Asian sentences follow each other without a space.
    status.replaceChildren(why, /[。！？]$/.test(why.textContent) ? '' : ' ', keeps);
    field.setAttribute('aria-invalid', 'true');
    noticeTimer = setTimeout(() => {
      status.replaceChildren();
      field.removeAttribute('aria-invalid');
    }, NOTICE_MS);
  }

  function send() {
    if (!kind) return;
    const value = field.value.trim();
    field.value = value;
    if (value === committed) return;
    if (Inspector.sendToPlugin({ [kind.member]: value })) {
      sent = value;
      committed = value;
    }
  }

  Inspector.on('connected', ({ action, settings }) => {
    kind = KINDS[action] ?? KINDS['com.ambrell.lyrabell.gotoslide'];
    Texts.put(label, ...kind.label);
    if (typeof settings.value === 'string') field.value = committed = settings.value;
  });

  Inspector.on('fromPlugin', (payload) => {
    if (!('goto' in payload)) return;
    const kept = typeof payload.goto === 'string' ? payload.goto : String(payload.goto ?? '');
    const refused = sent;
    sent = null;
    field.value = committed = kept;
    if (refused !== null && refused !== kept) notice(refused, kept);
  });

  // "change" fires once the user is done with the field (Enter, Tab, or leaving it).
  field.addEventListener('change', send);
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    send();
  });
})();

// The key guards' fields, for the keys that may have them: a confirm (off, hold for a
// time, press twice) and the ignoring of a repeat. The fields are built when the script
// loads, into the element #guard, and those the key's action has are shown once the
// host has said which action it is. Each change stores the key's settings.
'use strict';

(() => {
  const CONFIRM_ACTIONS = new Set([
    'com.ambrell.lyrabell.logo',
    'com.ambrell.lyrabell.black',
    'com.ambrell.lyrabell.clear',
    'com.ambrell.lyrabell.prevsched',
    'com.ambrell.lyrabell.nextsched',
    'com.ambrell.lyrabell.gotoslide',
    'com.ambrell.lyrabell.gotoschedule',
  ]);
  const REPEAT_ACTIONS = new Set([
    'com.ambrell.lyrabell.prevsched',
    'com.ambrell.lyrabell.nextsched',
    'com.ambrell.lyrabell.prevslide',
    'com.ambrell.lyrabell.nextslide',
    'com.ambrell.lyrabell.prevbuild',
    'com.ambrell.lyrabell.nextbuild',
    'com.ambrell.lyrabell.nextpreview',
    'com.ambrell.lyrabell.dial',
  ]);
  // The choices as the plug-in reads them, each with its default.
  const CONFIRMS = [
    ['off', 'pi.guard.confirm.off', 'Off'],
    ['hold', 'pi.guard.confirm.hold', 'Hold'],
    ['twice', 'pi.guard.confirm.twice', 'Press twice'],
  ];
  const HOLDS = [
    [500, 'pi.guard.hold.500', '0.5 s'],
    [1000, 'pi.guard.hold.1000', '1 s'],
    [2000, 'pi.guard.hold.2000', '2 s'],
  ];
  const REPEATS = [
    [0, 'pi.guard.repeat.off', 'Off'],
    [150, 'pi.guard.repeat.150', '150 ms'],
    [300, 'pi.guard.repeat.300', '300 ms'],
    [500, 'pi.guard.repeat.500', '500 ms'],
  ];
  const DEFAULT_CONFIRM = 'off';
  const DEFAULT_HOLD = 1000;
  const DEFAULT_REPEAT = 0;

  const root = document.getElementById('guard');
  if (!root) return;

  function element(tag, attributes, text) {
    const node = document.createElement(tag);
    for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, value);
    if (text !== undefined) node.textContent = text;
    return node;
  }

  // One labelled row with a list of choices, and a line of help when given.
  function field(id, label, choices, help) {
    const row = element('div', { class: 'item', id: `${id}-item`, hidden: '' });
    row.append(element('label', { class: 'label', for: id, 'data-text': label[0] }, label[1]));
    const value = element('div', { class: 'value' });
    const select = element('select', { id, name: id });
    for (const [choice, key, text] of choices) {
      select.append(element('option', { value: String(choice), 'data-text': key }, text));
    }
    value.append(select);
    if (help) {
      select.setAttribute('aria-describedby', `${id}-help`);
      value.append(element('p', { class: 'help', id: `${id}-help`, 'data-text': help[0] }, help[1]));
    }
    row.append(value);
    root.append(row);
    return select;
  }

  const confirm = field('guard-confirm', ['pi.guard.confirm', 'Confirm'], CONFIRMS, [
    'pi.guard.confirm.help',
    'Hold: the key acts once held for the time set. Press twice: a first press arms the key for 2 s, a second one acts.',
  ]);
  const hold = field('guard-hold', ['pi.guard.hold', 'Hold for'], HOLDS);
  const repeat = field('guard-repeat', ['pi.guard.repeat', 'Ignore a repeat within'], REPEATS, [
    'pi.guard.repeat.help',
    'A second press within this time sends nothing, and the key shows a warning.',
  ]);

  let action = '';

  // A stored value that is not one of the choices shows the default, as the plug-in reads it.
  function choice(choices, stored, fallback) {
    return String(choices.some(([value]) => value === stored) ? stored : fallback);
  }

  function show(settings) {
    const mayConfirm = CONFIRM_ACTIONS.has(action);
    const mayRepeat = REPEAT_ACTIONS.has(action);
    confirm.value = choice(CONFIRMS, settings.confirm, DEFAULT_CONFIRM);
    hold.value = choice(HOLDS, settings.holdMs, DEFAULT_HOLD);
    repeat.value = choice(REPEATS, settings.repeatMs, DEFAULT_REPEAT);
    confirm.closest('.item').hidden = !mayConfirm;
    hold.closest('.item').hidden = !mayConfirm || confirm.value !== 'hold';
    repeat.closest('.item').hidden = !mayRepeat;
  }

  function store() {
    const settings = { ...Inspector.settings };
    if (CONFIRM_ACTIONS.has(action)) {
      settings.confirm = confirm.value;
      settings.holdMs = Number(hold.value);
    }
    if (REPEAT_ACTIONS.has(action)) settings.repeatMs = Number(repeat.value);
    Inspector.setSettings(settings);
    show(settings);
  }

  Inspector.on('connected', ({ action: inspected, settings }) => {
    action = inspected;
    show(settings);
  });
  Inspector.on('settings', show);
  for (const select of [confirm, hold, repeat]) select.addEventListener('change', store);
})();

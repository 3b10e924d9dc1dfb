// The current-slide key's inspector: one checkbox, stored in the key's settings as
// {"showOutput": true|false}. The host hands the settings to the plug-in.
'use strict';

(() => {
  const box = document.getElementById('show-output');

  function show(settings) {
    box.checked = settings?.showOutput === true;
  }

  Inspector.on('connected', ({ settings }) => show(settings));
  Inspector.on('settings', show);
  box.addEventListener('change', () => {
    Inspector.setSettings({ ...Inspector.settings, showOutput: box.checked });
  });
})();

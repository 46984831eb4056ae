// Entry: the main window's page, or the lookup panel's with ?lookupPanel=1.

import { installBridge, post } from './bridge.js';
import { PageStore } from './store.js';
import { createPanel } from './screens/panel.js';

const root = document.getElementById('app');
const store = new PageStore();
const panelMode = new URLSearchParams(window.location.search).get('lookupPanel') === '1';

let view;
if (panelMode) {
  document.documentElement.classList.add('panel-mode');
  const panel = createPanel({ post, once: (kind, id) => store.once(kind, id) });
  root.replaceChildren(panel.el);
  let first = true;
  view = {
    receive(raw) {
      const info = store.receive(raw);
      if (!info) return;
      if (first) { first = false; store.once('vocabularyToast', info.state.vocabularyToast.id); }
      root.setAttribute('aria-busy', 'false');
      panel.update(info.state, info);
    },
    level() {},
    recording() {}, // the panel shows nothing of a recording
  };
} else {
  // The main window's screens load only here: the panel's page, whose web process starts at
  // the lookup shortcut, fetches and compiles its own few modules and no more.
  const { createMainWindow } = await import('./app.js');
  view = createMainWindow(root, { store, post });
}

installBridge({
  onState: (state) => view.receive(state),
  onLevel: (level) => view.level(level),
  onRecording: (changes) => view.recording(changes),
});

// The main window: the sign-in screen while signed out, else a navigation with the
// areas. Rendering is a function of the last state; what the page keeps itself is only
// what the user is doing right now (the area shown, text being typed).

import { h, setText, setHidden, setAttr, setNotice, notice, speakerIcon } from './dom.js';
import { createLogin } from './screens/login.js';
import { createVoice } from './screens/voice.js';
import { createWords } from './screens/words.js';
import { createAccount } from './screens/account.js';
import { createSettings } from './screens/settings.js';
import { createOnboarding } from './screens/onboarding.js';

const MODE_LINES = {
  demo: '演示模式：验证码固定，不发短信；快捷键听写和屏幕取词不可用，生词本只保存在本次运行中。',
  fixture: '开发夹具会话：连接本机的测试服务，麦克风不录音，文字不会写入其他软件。',
  localTest: '本地测试版：连接本机的测试服务。',
};

export function createMainWindow(root, { store, post }) {
  const once = (kind, id) => store.once(kind, id);
  const speakButton = (label, textOf) => h('button', {
    type: 'button', class: 'icon', 'aria-label': label,
    onclick: () => { const text = textOf(); if (text) post('speak', { text }); },
  }, speakerIcon());

  const login = createLogin({ post });
  const screens = {
    onboarding: createOnboarding({ post, goTo: (page) => goTo(page) }),
    voice: createVoice({ post, once }),
    dictionary: createWords({ post, once, store, speakButton }),
    account: createAccount({ post, once }),
    settings: createSettings({ post }),
  };
  const NAV = [['onboarding', '入门'], ['voice', '言出法随'], ['dictionary', '单词随手记'], ['account', '我的账号'], ['settings', '设置']];
  const navButtons = new Map(NAV.map(([page, text]) => [page, h('button', { type: 'button', class: 'nav-item', text, onclick: () => goTo(page, true) })]));
  const appTitle = h('p', { class: 'brand' });
  const nav = h('nav', { class: 'nav', 'aria-label': '主导航' }, appTitle, [...navButtons.values()]);
  const modes = h('div', { class: 'modes', role: 'note' });
  const globalNotice = notice();
  const content = h('main', { class: 'content', id: 'main', tabindex: '-1' }, modes, globalNotice, Object.values(screens).map((x) => x.el));
  const shell = h('div', { class: 'shell' }, nav, content);
  root.replaceChildren(h('div', { class: 'login-wrap' }, login.el), shell);

  let page = 'voice';
  let chosen = false; // the user picked an area this session
  let last = null;

  function goTo(name, byUser = false) {
    if (!screens[name]) return;
    page = name;
    if (byUser) chosen = true;
    for (const [key, screen] of Object.entries(screens)) setHidden(screen.el, key !== page);
    for (const [key, button] of navButtons) setAttr(button, 'aria-current', key === page ? 'page' : null);
    if (byUser) content.focus({ preventScroll: true });
  }

  function renderModes(s) {
    const lines = ['demo', 'fixture', 'localTest'].filter((k) => s[k]).map((k) => MODE_LINES[k]);
    const key = lines.join('\n');
    if (modes.dataset.key === key) return;
    modes.dataset.key = key;
    modes.replaceChildren(...lines.map((t) => h('p', { class: 'badge-line', text: t })));
    setHidden(modes, lines.length === 0);
  }

  return {
    receive(raw) {
      const info = store.receive(raw);
      if (!info) return;
      const s = info.state;
      if (info.first) {
        // Messages made before this page loaded were meant for an earlier one.
        once('shortcut-voice', s.shortcutMessages.voice?.id);
        once('shortcut-lookup', s.shortcutMessages.lookup?.id);
        once('vocabularyToast', s.vocabularyToast.id);
      }
      if (info.sessionChanged) { chosen = false; page = 'voice'; }
      const titleText = s.appName || '墨川';
      if (document.title !== titleText) document.title = titleText;
      setText(appTitle, titleText);
      renderModes(s);
      if (s.accountDeletion === 'deleted') setNotice(globalNotice, '账号已注销。');
      else if (s.logged && globalNotice.textContent === '账号已注销。') setNotice(globalNotice, '');

      setHidden(login.el.parentElement, s.logged);
      setHidden(shell, !s.logged);
      root.setAttribute('aria-busy', 'false');
      if (!s.logged) {
        if (globalNotice.textContent && login.el.firstChild.firstChild !== globalNotice) login.el.firstChild.prepend(globalNotice);
        login.update(s, info);
        last = s;
        return;
      }
      if (globalNotice.parentElement !== content) modes.after(globalNotice);

      let navigated = false;
      if (once('navigate', s.navigate.id) && screens[s.navigate.page]) { goTo(s.navigate.page); navigated = true; chosen = true; }
      const showOnboarding = !s.onboarding.complete;
      setHidden(navButtons.get('onboarding'), !showOnboarding);
      if (!chosen && (!last || !last.logged || info.sessionChanged)) goTo(showOnboarding ? 'onboarding' : 'voice');
      else if (!showOnboarding && page === 'onboarding' && !chosen) goTo('voice');
      else goTo(page);

      const detail = { ...info, navigated };
      for (const screen of Object.values(screens)) screen.update(s, detail);
      last = s;
    },
    level(value) { screens.voice.level(value); },
    // Only the dictation screen shows what a recording changes as it goes.
    recording(raw) {
      const info = store.receiveRecording(raw);
      if (!info || !info.state.logged) return;
      screens.voice.recording(info.state);
      last = info.state;
    },
  };
}

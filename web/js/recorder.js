// The shortcut recorder. The application keeps its shortcuts in the terms of its key
// table, so the desktop's keys are mapped here: Ctrl stands for "command", Alt for
// "option", Super for "control". A modifier key tapped alone is named by its side in
// the same terms: right Ctrl is "MetaRight", right Alt (AltGr too) is "AltRight".

import { h, setText, setAttr, setHidden } from './dom.js';
import { keyCaps } from './ui.js';

const MODIFIER_CODES = new Set([
  'ControlLeft', 'ControlRight', 'AltLeft', 'AltRight', 'MetaLeft', 'MetaRight', 'OSLeft', 'OSRight',
  'ShiftLeft', 'ShiftRight', 'AltGraph',
]);
const MODIFIER_KEYS = new Set(['Control', 'Alt', 'AltGraph', 'Meta', 'OS', 'Super', 'Hyper', 'Shift']);

// Name of a modifier key tapped alone, in the application's terms.
const ALONE = {
  ControlLeft: 'MetaLeft', ControlRight: 'MetaRight',
  AltLeft: 'AltLeft', AltRight: 'AltRight', AltGraph: 'AltRight',
  MetaLeft: 'ControlLeft', MetaRight: 'ControlRight', OSLeft: 'ControlLeft', OSRight: 'ControlRight',
  ShiftLeft: 'ShiftLeft', ShiftRight: 'ShiftRight',
};

export function isModifierEvent(event) {
  return MODIFIER_CODES.has(event.code) || MODIFIER_KEYS.has(event.key);
}

function physicalModifierCode(event) {
  if (event.key === 'AltGraph') return 'AltRight';
  if (ALONE[event.code]) return event.code;
  return '';
}

const state = (event, name) => typeof event.getModifierState === 'function' && event.getModifierState(name);

// The "shortcutSet" arguments for a key pressed with modifiers, or null when the key
// cannot be named.
export function comboFromKeyDown(event) {
  const code = event.code;
  if (!code || code.length > 20 || isModifierEvent(event)) return null;
  return {
    code,
    control: Boolean(event.metaKey || state(event, 'Meta') || state(event, 'OS') || state(event, 'Super')),
    option: Boolean(event.altKey || state(event, 'AltGraph')),
    shift: Boolean(event.shiftKey),
    command: Boolean(event.ctrlKey),
    modifierOnly: false,
  };
}

// The "shortcutSet" arguments for a modifier key released without any other key.
export function comboFromLoneModifier(event) {
  const physical = physicalModifierCode(event);
  const code = ALONE[physical];
  if (!code) return null;
  return { code, control: false, option: false, shift: false, command: false, modifierOnly: true };
}

// One recorder for one target ("voice" or "lookup"): the tokens the state sends, a
// button that starts listening, a reset, and the last message for this target.
export function createRecorder({ target, label, post, onRefused }) {
  const caps = keyCaps();
  const status = h('span', { class: 'shortcut-status' });
  const hint = h('p', { class: 'hint recorder-hint', 'aria-live': 'polite' });
  hint.hidden = true;
  const record = h('button', { type: 'button', class: 'recorder', 'aria-pressed': 'false', text: '录制新快捷键' });
  const reset = h('button', { type: 'button', text: '恢复默认', onclick: () => post('shortcutReset', { target }) });
  const message = h('p', { class: 'notice', role: 'status', 'aria-live': 'polite' });
  message.hidden = true;

  let listening = false;
  let loneModifier = null; // the one modifier held with nothing else since; false once anything else was pressed

  const stop = () => {
    listening = false;
    loneModifier = null;
    setAttr(record, 'aria-pressed', 'false');
    setText(record, '录制新快捷键');
    setHidden(hint, true);
  };
  const send = (combo) => {
    stop();
    const verdict = post('shortcutSet', { target, ...combo });
    if (!verdict.ok && onRefused) onRefused(verdict);
  };

  record.addEventListener('click', () => {
    if (listening) { stop(); return; }
    listening = true;
    setAttr(record, 'aria-pressed', 'true');
    setText(record, '请按下新的快捷键…');
    setText(hint, '按下组合键，或单独按一下 Ctrl、Alt、Super 中的一个键；按 Esc 取消。');
    setHidden(hint, false);
  });
  record.addEventListener('blur', () => { if (listening) stop(); });
  record.addEventListener('keydown', (event) => {
    if (!listening) return;
    const plain = !event.ctrlKey && !event.altKey && !event.metaKey && !event.shiftKey;
    if (event.key === 'Escape' && plain) { event.preventDefault(); stop(); return; }
    if (event.key === 'Tab' && plain) { stop(); return; }
    event.preventDefault();
    event.stopPropagation();
    if (isModifierEvent(event)) {
      if (event.repeat) return;
      const physical = physicalModifierCode(event);
      loneModifier = loneModifier === null && physical ? physical : false;
      return;
    }
    loneModifier = false;
    const combo = comboFromKeyDown(event);
    if (combo) send(combo);
  });
  record.addEventListener('keyup', (event) => {
    if (!listening || !isModifierEvent(event)) return;
    event.preventDefault();
    if (loneModifier && loneModifier === physicalModifierCode(event)) {
      const combo = comboFromLoneModifier(event);
      if (combo) { send(combo); return; }
    }
    const held = event.ctrlKey || event.altKey || event.metaKey || event.shiftKey;
    loneModifier = held ? false : null;
  });

  const el = h('div', { class: 'recorder-box', role: 'group', 'aria-label': label },
    h('div', { class: 'row' }, h('span', { class: 'label', text: label }), caps.el, status),
    h('div', { class: 'row' }, record, reset),
    hint, message);

  return {
    el,
    update(shortcut, msg, seen) {
      caps.set(shortcut.keys);
      setText(status, shortcut.enabled ? '已生效' : '未生效');
      setAttr(status, 'class', shortcut.enabled ? 'shortcut-status ok' : 'shortcut-status off');
      if (msg && seen(msg.id)) {
        message.classList.toggle('is-error', !msg.ok);
        setText(message, msg.ok ? msg.text : `未能设置：${msg.text}`);
        setHidden(message, msg.text === '');
      }
    },
    reset() { stop(); setHidden(message, true); },
  };
}

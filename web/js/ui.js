// Pieces several screens share: the refusal texts of the message check, a toast line,
// tabs, switches and the shortcut recorder's display.

import { h, setText, setHidden, setAttr, setChecked, uid } from './dom.js';

// What to tell the user when a message cannot be sent as it is.
export function refusalText(verdict) {
  switch (verdict.reason) {
    case 'tooLong': return verdict.limit ? `内容太长：最多 ${verdict.limit} 个字。` : '条目太多了。';
    case 'empty':
    case 'missing': return '请先填写内容。';
    case 'size': return '内容太长，无法发送。';
    default: return '这项内容无法发送，请检查后再试。';
  }
}

// A labelled on/off switch (a checkbox with the switch role).
export function toggle(labelText, onChange, hintText) {
  const id = uid('sw');
  const input = h('input', { type: 'checkbox', role: 'switch', id, onchange: () => onChange(input.checked) });
  const label = h('label', { for: id, class: 'switch' }, input, h('span', { class: 'switch-text', text: labelText }));
  const wrap = h('div', { class: 'field switch-field' }, label);
  if (hintText) {
    const hint = h('p', { class: 'hint', id: `${id}-hint`, text: hintText });
    input.setAttribute('aria-describedby', hint.id);
    wrap.append(hint);
  }
  return { el: wrap, input, set: (on) => setChecked(input, on) };
}

// Tabs with arrow-key movement; `onSelect(name)` when the user picks one.
export function tabs(label, items, onSelect) {
  const list = h('div', { class: 'tabs', role: 'tablist', 'aria-label': label });
  const buttons = new Map();
  for (const [name, text] of items) {
    const button = h('button', {
      type: 'button', role: 'tab', id: `tab-${name}`, 'aria-controls': `panel-${name}`, text,
      onclick: () => onSelect(name),
    });
    buttons.set(name, button);
    list.append(button);
  }
  list.addEventListener('keydown', (e) => {
    if (e.key !== 'ArrowRight' && e.key !== 'ArrowLeft' && e.key !== 'Home' && e.key !== 'End') return;
    const all = [...buttons.values()];
    const at = all.indexOf(document.activeElement);
    if (at < 0) return;
    e.preventDefault();
    let next = at;
    if (e.key === 'ArrowRight') next = (at + 1) % all.length;
    if (e.key === 'ArrowLeft') next = (at - 1 + all.length) % all.length;
    if (e.key === 'Home') next = 0;
    if (e.key === 'End') next = all.length - 1;
    all[next].focus();
    onSelect([...buttons.keys()][next]);
  });
  const select = (name) => {
    for (const [key, button] of buttons) {
      const on = key === name;
      setAttr(button, 'aria-selected', on ? 'true' : 'false');
      setAttr(button, 'tabindex', on ? '0' : '-1');
    }
  };
  return { el: list, select };
}

export function tabPanel(name) {
  return h('section', { class: 'tab-panel', role: 'tabpanel', id: `panel-${name}`, 'aria-labelledby': `tab-${name}`, tabindex: '0' });
}

// A transient line for one-shot messages; it stays until the next one or 6 s.
export function toastLine() {
  const el = h('p', { class: 'toast', role: 'status', 'aria-live': 'polite' });
  el.hidden = true;
  let timer = 0;
  return {
    el,
    show(text) {
      clearTimeout(timer);
      setText(el, text);
      setHidden(el, text === '');
      timer = setTimeout(() => setHidden(el, true), 6000);
    },
    clear() { clearTimeout(timer); setHidden(el, true); },
  };
}

// Shows a shortcut's tokens exactly as the state sends them, one key cap each.
export function keyCaps() {
  const el = h('span', { class: 'keycaps' });
  let last = '';
  return {
    el,
    set(keys) {
      const joined = keys.join('\u0000');
      if (joined === last && el.childElementCount === keys.length) return;
      last = joined;
      el.replaceChildren(...keys.map((k) => h('kbd', { text: k })));
      setAttr(el, 'aria-label', keys.length ? keys.join(' ') : '未设置');
    },
  };
}

export const PHASE_WORDS = {
  idle: '准备就绪', authorizing: '正在准备麦克风', connecting: '正在连接', recording: '正在录音', processing: '正在整理文字',
  confirming: '正在确认', completed: '已完成', cancelled: '已取消', failed: '出错了',
};

export const BUSY_PHASES = new Set(['authorizing', 'connecting', 'recording', 'processing', 'confirming']);

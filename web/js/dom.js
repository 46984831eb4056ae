// Small DOM helpers. Text always goes in through textContent; every setter writes
// only when the value differs, so a push that changes nothing touches nothing.

export function h(tag, props = {}, ...children) {
  const el = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (value === undefined || value === null || value === false) continue;
    if (key === 'class') el.className = value;
    else if (key === 'text') el.textContent = value;
    else if (key.startsWith('on') && typeof value === 'function') el.addEventListener(key.slice(2), value);
    else if (key === 'hidden' || key === 'disabled' || key === 'checked' || key === 'value') el[key] = value;
    else el.setAttribute(key, value === true ? '' : String(value));
  }
  for (const child of children.flat()) {
    if (child === null || child === undefined || child === false) continue;
    el.append(typeof child === 'string' ? document.createTextNode(child) : child);
  }
  return el;
}

export function setText(el, text) {
  if (el.textContent !== text) el.textContent = text;
}

export function setHidden(el, hidden) {
  if (el.hidden !== hidden) el.hidden = hidden;
}

export function setDisabled(el, disabled) {
  if (el.disabled !== disabled) el.disabled = disabled;
}

export function setChecked(el, checked) {
  if (el.checked !== checked) el.checked = checked;
}

export function setAttr(el, name, value) {
  if (value === null || value === undefined || value === false) {
    if (el.hasAttribute(name)) el.removeAttribute(name);
  } else {
    const text = value === true ? '' : String(value);
    if (el.getAttribute(name) !== text) el.setAttribute(name, text);
  }
}

export function setClass(el, name, on) {
  if (el.classList.contains(name) !== on) el.classList.toggle(name, on);
}

// A control the user is working in keeps what they typed: the state only writes it
// while it does not have the focus.
export function setValueUnlessEditing(el, value) {
  if (document.activeElement === el) return;
  if (el.value !== value) el.value = value;
}

// A notice line: polite live region, its error shown by a word as well as a colour.
export function notice(extra = {}) {
  const el = h('p', { class: 'notice', role: 'status', 'aria-live': 'polite', ...extra });
  el.hidden = true;
  return el;
}

export function setNotice(el, text, isError = false) {
  setClass(el, 'is-error', isError && text !== '');
  setText(el, text && isError ? `错误：${text}` : text);
  setHidden(el, text === '');
}

// Replaces a container's children only when the data it shows changed.
export function renderListOnce(container, key, build) {
  if (container.dataset.key === key) return false;
  container.dataset.key = key;
  container.replaceChildren(...build());
  return true;
}

let labelCount = 0;
export function uid(prefix) {
  labelCount += 1;
  return `${prefix}-${labelCount}`;
}

// A labelled field: label, control and optional hint, tied by ids.
export function field(labelText, control, hintText) {
  const id = control.id || uid('f');
  control.id = id;
  const label = h('label', { for: id, text: labelText });
  const parts = [label, control];
  if (hintText !== undefined) {
    const hint = h('p', { class: 'hint', id: `${id}-hint`, text: hintText });
    control.setAttribute('aria-describedby', hint.id);
    parts.push(hint);
  }
  return h('div', { class: 'field' }, parts);
}

// An in-place confirmation: one sentence with the consequence, confirm and keep.
// Focus moves to the confirm button and returns to the opener afterwards.
export function confirmInPlace({ opener, sentence, confirmText, onConfirm }) {
  const box = h('div', { class: 'confirm', role: 'group', 'aria-label': confirmText });
  const close = () => { box.remove(); opener.hidden = false; opener.focus(); };
  const yes = h('button', { type: 'button', class: 'danger', text: confirmText, onclick: () => { box.remove(); opener.hidden = false; opener.focus(); onConfirm(); } });
  const no = h('button', { type: 'button', text: '取消', onclick: close });
  box.append(h('p', { text: sentence }), h('div', { class: 'row' }, yes, no));
  box.addEventListener('keydown', (e) => { if (e.key === 'Escape') { e.preventDefault(); close(); } });
  opener.hidden = true;
  opener.after(box);
  yes.focus();
  return box;
}

// The speaker drawn for speak buttons (no emoji font is assumed); the button carries
// the name. A stylesheet background, so that a long list makes no request per icon.
export const speakerIcon = () => h('span', { class: 'speaker', 'aria-hidden': 'true' });

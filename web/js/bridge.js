// The one module that talks to the application.
//
// In: the application calls window.velmoraReceive(state) with the whole state object,
// window.velmoraLevel(level) with the microphone level and window.velmoraRecording(changes)
// with what changed of a recording under way (its running text, its seconds); all three
// are defined once per load, before "ready" is posted.
// Out: every action is a "velmora-message" event dispatched on `document` whose detail
// is the body's compact JSON text; the host forwards it from an isolated script world.
// The host drops a message that breaks a rule without telling anyone, so every body is
// checked here first against the same names, types and limits, and refused with a
// reason the screen can show.

import { graphemeCount, utf8Length } from './text.js';

export const MESSAGE_EVENT = 'velmora-message';
export const MAX_BODY_BYTES = 32768;

const TARGETS = ['voice', 'lookup'];

// Argument kinds: string (max characters, allowed values, nonEmpty), int (min/max),
// double, bool, object, list, any. `optional` arguments may be left out.
const s = (max, extra = {}) => ({ kind: 'string', max, ...extra });
const int = (extra = {}) => ({ kind: 'int', ...extra });
const bool = (extra = {}) => ({ kind: 'bool', ...extra });
const opt = (spec) => ({ ...spec, optional: true });

export const ACTIONS = {
  ready: {},
  copy: { text: s(20000) },
  diag: { event: s(40), target: s(60) },
  requestCode: { phone: s(), mode: opt(s()), heardFrom: opt(s()), inviteCode: opt(s()) },
  login: { phone: s(), code: s(), mode: opt(s()), heardFrom: opt(s()), inviteCode: opt(s()) },
  loginMode: { mode: s(undefined, { oneOf: ['login', 'register'] }), keep: opt(bool()) },
  useResetCard: {},
  logout: {},
  deleteAccount: {},
  feedback: { category: s(), description: s() },
  startVoice: {},
  finishVoice: {},
  cancelVoice: {},
  retryVoice: {},
  lookup: { word: s(100), sentence: s(2000) },
  practicePick: { id: s(), word: opt(s(100, { nonEmpty: true })), sentence: opt(s(2000)), index: opt(int()) },
  lookupWordAt: { text: s(), index: int() },
  closeLookup: {},
  lookupSize: { height: { kind: 'double' } },
  levelMeter: { shown: bool() },
  recordingView: { shown: bool() },
  lookupScreenPermission: {},
  openUpdate: {},
  installUpdate: {},
  speak: { text: s(2000) },
  preferences: { prefs: { kind: 'object' }, words: opt({ kind: 'list', max: 200 }) },
  onboardingPrivacy: {},
  onboardingSkip: { key: s() },
  onboardingSettle: {},
  relaunch: {},
  permission: { key: s() },
  vocabAdd: {},
  openVocabulary: {},
  previewCue: { style: s(), volume: int() },
  vocabMastered: { id: s(100), mastered: bool() },
  vocabRemove: { id: s(100) },
  vocabCopy: {},
  shortcutSet: {
    target: s(undefined, { oneOf: TARGETS }), code: s(20),
    control: opt(bool()), option: opt(bool()), shift: opt(bool()), command: opt(bool()), modifierOnly: opt(bool()),
  },
  shortcutReset: { target: s(undefined, { oneOf: TARGETS }) },
  dictSearch: { query: s(60) },
  dictClose: {},
  dictAdd: { index: int({ min: 0, max: 2 }) },
  translate: { text: s(3000) },
  refresh: {},
  revokeDevice: { id: s(128) },
};

// A UTF-16 surrogate that is not half of a pair: JSON.stringify writes it as an escape
// the application's parser refuses, so the whole message would be lost there.
const LONE_SURROGATE = /\p{Cs}/u;

function hasLoneSurrogate(value) {
  if (typeof value === 'string') return LONE_SURROGATE.test(value);
  if (value === null || typeof value !== 'object') return false;
  if (Array.isArray(value)) return value.some(hasLoneSurrogate);
  return Object.entries(value).some(([key, inner]) => LONE_SURROGATE.test(key) || hasLoneSurrogate(inner));
}

// Why a value breaks its rule, or null when it keeps it.
function problemOf(spec, value) {
  switch (spec.kind) {
    case 'string':
      if (typeof value !== 'string') return 'type';
      if (LONE_SURROGATE.test(value)) return 'malformed';
      if (spec.nonEmpty && value.length === 0) return 'empty';
      if (spec.oneOf && !spec.oneOf.includes(value)) return 'value';
      if (spec.max !== undefined && value.length > spec.max && graphemeCount(value, spec.max + 1) > spec.max) return 'tooLong';
      return null;
    case 'int':
      if (typeof value !== 'number' || !Number.isSafeInteger(value)) return 'type';
      if ((spec.min !== undefined && value < spec.min) || (spec.max !== undefined && value > spec.max)) return 'range';
      return null;
    case 'double':
      return typeof value === 'number' && Number.isFinite(value) ? null : 'type';
    case 'bool':
      return typeof value === 'boolean' ? null : 'type';
    case 'object':
      if (value === null || typeof value !== 'object' || Array.isArray(value)) return 'type';
      return hasLoneSurrogate(value) ? 'malformed' : null;
    case 'list':
      if (!Array.isArray(value) || value.some((v) => v === null || typeof v !== 'object' || Array.isArray(v))) return 'type';
      if (spec.max !== undefined && value.length > spec.max) return 'tooLong';
      return hasLoneSurrogate(value) ? 'malformed' : null;
    default:
      return null;
  }
}

// Builds and checks one body: {ok: true, body, text} or {ok: false, key, reason}.
export function checkMessage(action, args = {}) {
  const specs = ACTIONS[action];
  if (!specs) return { ok: false, key: 'action', reason: 'unknown' };
  const body = { action };
  for (const [key, value] of Object.entries(args)) {
    if (value === undefined) continue;
    const spec = specs[key];
    if (!spec) return { ok: false, key, reason: 'unknown' };
    body[key] = value;
  }
  for (const [key, spec] of Object.entries(specs)) {
    if (!(key in body)) {
      if (spec.optional) continue;
      return { ok: false, key, reason: 'missing' };
    }
    const reason = problemOf(spec, body[key]);
    if (reason) return { ok: false, key, reason, limit: spec.max };
  }
  let text;
  try {
    text = JSON.stringify(body);
  } catch {
    return { ok: false, key: 'action', reason: 'type' };
  }
  if (utf8Length(text) > MAX_BODY_BYTES) return { ok: false, key: 'action', reason: 'size' };
  return { ok: true, body, text };
}

// Posts one action; returns the check's verdict so the caller can say what is wrong.
export function post(action, args = {}) {
  const verdict = checkMessage(action, args);
  if (verdict.ok) {
    document.dispatchEvent(new CustomEvent(MESSAGE_EVENT, { detail: verdict.text }));
  }
  return verdict;
}

let installed = false;

const guarded = (fn) => (value) => {
  try {
    fn(value);
  } catch (error) {
    post('diag', { event: 'render failed', target: String(error && error.name || 'Error').slice(0, 60) });
    if (typeof console === 'object') console.error(error);
  }
};

// Defines the three entry points the application calls, then announces the page.
export function installBridge({ onState, onLevel, onRecording }) {
  if (installed) return;
  installed = true;
  const define = (name, fn) => Object.defineProperty(window, name, { value: fn, writable: false, configurable: false });
  define('velmoraReceive', guarded(onState));
  define('velmoraLevel', (level) => {
    if (typeof level === 'number' && Number.isFinite(level)) onLevel(Math.min(1, Math.max(0, level)));
  });
  define('velmoraRecording', guarded(onRecording));
  post('ready');
}

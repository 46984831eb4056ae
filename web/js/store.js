// The last state the application pushed, read tolerantly: every key the screens use
// gets a value of its type (a missing or mistyped key reads as empty), unknown keys
// are ignored; a recording's running text and seconds may arrive between two states. Also keeps what lives across pushes: the last vocabulary list, and the
// one-shot messages already handled, told apart by their ids.

const str = (v) => (typeof v === 'string' ? v : '');
const bool = (v) => v === true;
const int = (v) => (typeof v === 'number' && Number.isFinite(v) ? Math.trunc(v) : 0);
const intOrNull = (v) => (typeof v === 'number' && Number.isFinite(v) ? Math.trunc(v) : null);
const obj = (v) => (v !== null && typeof v === 'object' && !Array.isArray(v) ? v : null);
const list = (v, each) => (Array.isArray(v) ? v.map(obj).filter(Boolean).map(each) : []);

const oneShot = (v) => { const o = obj(v) || {}; return { id: str(o.id), text: str(o.text) }; };
const shortcut = (v) => { const o = obj(v) || {}; return { keys: Array.isArray(o.keys) ? o.keys.map(str) : [], enabled: bool(o.enabled) }; };
const units = (v) => { const o = obj(v); return o ? { voice: int(o.voice), lookup: int(o.lookup) } : null; };

function user(v) {
  const o = obj(v);
  if (!o) return null;
  const r = obj(o.referral);
  return {
    name: str(o.name), phone: str(o.phone), registeredAt: int(o.registeredAt), refreshAt: int(o.refreshAt),
    speechFree: int(o.speechFree), lookupFree: int(o.lookupFree),
    speechRemaining: int(o.speechRemaining), lookupRemaining: int(o.lookupRemaining),
    speechUsed: int(o.speechUsed), lookupUsed: int(o.lookupUsed),
    trialActive: bool(o.trialActive), trialEndsAt: intOrNull(o.trialEndsAt), inviteBonusDays: int(o.inviteBonusDays),
    cardsUnused: int(o.cardsUnused), cardsNextExpiresAt: intOrNull(o.cardsNextExpiresAt),
    referral: r ? { code: str(r.code), invited: int(r.invited), rewarded: int(r.rewarded), pending: int(r.pending), capped: int(r.capped) } : null,
    cards: list(o.cards, (c) => ({
      id: str(c.id), source: str(c.source), issuedAt: int(c.issuedAt), expiresAt: int(c.expiresAt), state: str(c.state),
      usedAt: intOrNull(c.usedAt), invitee: typeof c.invitee === 'string' ? c.invitee : null, before: units(c.before), after: units(c.after),
    })),
  };
}

export function vocabularyEntry(e) {
  return {
    id: str(e.id), word: str(e.word), phonetic: str(e.phonetic), basicMeaning: str(e.basicMeaning), mastered: bool(e.mastered),
    addedAt: int(e.addedAt), updatedAt: int(e.updatedAt),
    contexts: list(e.contexts, (c) => ({ meaning: str(c.meaning), sentence: str(c.sentence), translation: str(c.translation) })),
  };
}

export function readState(raw) {
  const o = obj(raw) || {};
  const onb = obj(o.onboarding) || {};
  const dict = obj(o.dictionary) || {};
  const nav = obj(o.navigate) || {};
  const invite = obj(o.inviteOutcome);
  const update = obj(o.update);
  const insert = obj(o.insertOwn);
  const translation = obj(o.translation);
  const lookupResult = obj(o.lookupResult);
  const messages = obj(o.shortcutMessages) || {};
  const message = (m) => { const x = obj(m); return x ? { ok: bool(x.ok), text: str(x.text), id: str(x.id) } : null; };
  return {
    revision: int(o.revision), sessionID: str(o.sessionID), logged: bool(o.logged), demo: bool(o.demo), fixture: bool(o.fixture),
    localTest: bool(o.localTest), smsAvailable: bool(o.smsAvailable), appName: str(o.appName), appVersion: str(o.appVersion),
    loginIntent: str(o.loginIntent) === 'register' ? 'register' : 'login',
    inviteOutcome: invite ? { id: str(invite.id), state: str(invite.state), reason: str(invite.reason) } : null,
    loginSuggest: str(o.loginSuggest), trialDays: int(o.trialDays), inviteBonusDays: int(o.inviteBonusDays),
    cardBusy: bool(o.cardBusy), cardNotice: str(o.cardNotice), cardNoticeIsError: bool(o.cardNoticeIsError),
    loginBusy: bool(o.loginBusy), loginSeq: int(o.loginSeq), loginNotice: str(o.loginNotice), loginNoticeIsError: bool(o.loginNoticeIsError),
    smsRetryAt: int(o.smsRetryAt), startNotice: str(o.startNotice),
    navigate: { id: str(nav.id), page: str(nav.page), tab: str(nav.tab) },
    recordingSound: bool(o.recordingSound), recordingCue: str(o.recordingCue), recordingVolume: int(o.recordingVolume),
    launchEnabled: bool(o.launchEnabled), launchNotice: str(o.launchNotice),
    microphoneAvailable: o.microphoneAvailable !== false, microphoneUID: str(o.microphoneUID), microphoneNotice: str(o.microphoneNotice),
    microphones: list(o.microphones, (m) => ({ uid: str(m.uid), name: str(m.name) })),
    onboarding: {
      privacy: bool(onb.privacy), practice: bool(onb.practice), crossApp: bool(onb.crossApp), complete: bool(onb.complete),
      axSkipped: bool(onb.axSkipped), screenSkipped: bool(onb.screenSkipped), permissionsSettled: bool(onb.permissionsSettled),
    },
    deviceBusy: bool(o.deviceBusy), accountNotice: str(o.accountNotice),
    devices: list(o.devices, (d) => ({ id: str(d.id), name: str(d.name), expiresAt: int(d.expiresAt), current: bool(d.current) })),
    voiceShortcut: shortcut(o.voiceShortcut), lookupShortcut: shortcut(o.lookupShortcut),
    shortcutMessages: { voice: message(messages.voice), lookup: message(messages.lookup) },
    shortcutNotice: str(o.shortcutNotice), shortcutEnabled: bool(o.shortcutEnabled), lookupShortcutEnabled: bool(o.lookupShortcutEnabled),
    insertionNotice: str(o.insertionNotice), insertionStatus: str(o.insertionStatus),
    vocabularyToast: oneShot(o.vocabularyToast),
    pickID: str(o.pickID), practicePick: str(o.practicePick), pickedWord: str(o.pickedWord), pickedContext: str(o.pickedContext),
    pickNotice: str(o.pickNotice), needsLookupScreenPermission: bool(o.needsLookupScreenPermission), resultID: str(o.resultID),
    dictionaryAvailable: bool(o.dictionaryAvailable),
    dictionary: {
      busy: bool(dict.busy), query: str(dict.query), notice: str(dict.notice), id: str(dict.id),
      items: list(dict.items, (i) => ({ word: str(i.word), phonetic: str(i.phonetic), meaning: str(i.meaning), sentence: str(i.sentence), translation: str(i.translation) })),
    },
    translateAvailable: bool(o.translateAvailable), myLang: str(o.myLang) || 'zh', targetLang: str(o.targetLang) || 'en',
    translateBusy: bool(o.translateBusy), translateNotice: str(o.translateNotice), translateNoticeFor: str(o.translateNoticeFor),
    automaticInsertion: bool(o.automaticInsertion), smart: bool(o.smart),
    voicePhase: str(o.voicePhase) || 'idle', voiceNotice: str(o.voiceNotice), original: str(o.original), result: str(o.result),
    seconds: int(o.seconds), lookupNotice: str(o.lookupNotice), lookupBusy: bool(o.lookupBusy), pickLoading: bool(o.pickLoading),
    pickChoose: bool(o.pickChoose), pickedIndex: typeof o.pickedIndex === 'number' ? int(o.pickedIndex) : -1,
    micPermission: bool(o.micPermission), axPermission: bool(o.axPermission), screenPermission: bool(o.screenPermission),
    micPermissionDenied: bool(o.micPermissionDenied), screenPermissionAsked: bool(o.screenPermissionAsked), screenSwitchOn: bool(o.screenSwitchOn),
    update: update ? { version: str(update.version), notice: str(update.notice), failed: bool(update.failed) } : null,
    accountDeletion: str(o.accountDeletion), feedbackResult: str(o.feedbackResult),
    insertOwn: insert ? { id: str(insert.id), text: str(insert.text) } : null,
    user: o.logged === true ? user(o.user) : null,
    words: Array.isArray(o.words) ? list(o.words, (w) => ({ id: w.id, text: str(w.text), kind: str(w.kind) })) : null,
    translation: translation ? { source: str(translation.source), text: str(translation.text), from: str(translation.from), to: str(translation.to) } : null,
    lookupResult: lookupResult ? {
      id: str(lookupResult.id), word: str(lookupResult.word), phonetic: str(lookupResult.phonetic), basicMeaning: str(lookupResult.basicMeaning),
      meaning: str(lookupResult.meaning), translation: str(lookupResult.translation), sentence: str(lookupResult.sentence),
    } : null,
    hasVocabulary: Array.isArray(o.vocabulary),
  };
}

export class PageStore {
  constructor() {
    this.state = null;
    this.vocabulary = [];
    this.vocabularyStamp = 0; // raised whenever the kept list is replaced
    this.seen = new Map(); // kind -> Set of ids handled
  }

  // Takes one pushed object; returns {state, sessionChanged, first} or null when it is no object.
  receive(raw) {
    if (raw === null || typeof raw !== 'object' || Array.isArray(raw)) return null;
    const state = readState(raw);
    const first = this.state === null;
    const sessionChanged = !first && state.sessionID !== this.state.sessionID;
    if (Array.isArray(raw.vocabulary)) {
      this.vocabulary = raw.vocabulary.filter((e) => e !== null && typeof e === 'object').map(vocabularyEntry);
      this.vocabularyStamp += 1;
    } else if (sessionChanged && this.vocabulary.length > 0) {
      // Another account: the previous account's words must not stay on screen.
      this.vocabulary = [];
      this.vocabularyStamp += 1;
    }
    this.state = state;
    return { state, sessionChanged, first };
  }

  // Takes what changed of a recording under way ("original", "seconds"; a key left out
  // stays as it was) into the last state; returns {state} or null when there is no
  // recording to change, or nothing in `raw` to take.
  receiveRecording(raw) {
    const o = obj(raw);
    if (!o || !this.state || this.state.voicePhase !== 'recording') return null;
    const changes = {};
    if (typeof o.original === 'string') changes.original = o.original;
    if (typeof o.seconds === 'number' && Number.isFinite(o.seconds)) changes.seconds = int(o.seconds);
    if (Object.keys(changes).length === 0) return null;
    this.state = { ...this.state, ...changes };
    return { state: this.state };
  }

  // True the first time a non-empty id of a kind is seen.
  once(kind, id) {
    if (!id) return false;
    let ids = this.seen.get(kind);
    if (!ids) { ids = new Set(); this.seen.set(kind, ids); }
    if (ids.has(id)) return false;
    ids.add(id);
    return true;
  }
}

// 言出法随: the dictation, its practice box, and the settings of dictation.

import { h, setText, setHidden, setDisabled, setAttr, setNotice, notice, field, renderListOnce, setValueUnlessEditing } from '../dom.js';
import { PHASE_WORDS, BUSY_PHASES, toggle, refusalText } from '../ui.js';
import { createRecorder } from '../recorder.js';
import { formatDuration, graphemeCount, newId } from '../text.js';

export const DEMO_NOTICE = '开发模拟请在试写区使用固定样例';
export const DEMO_SAMPLES = [
  '今天下午三点在二号会议室开周会，请大家带上本周的进展。',
  '帮我把这段话整理一下：我们下周一上线新版本，周末先做一轮回归测试。',
  'Please send me the draft by Friday so we can review it together.',
];
export const WORD_KINDS = ['人名', '产品名', '专业词', '英文词', '其他'];
export const MAX_WORDS = 200;

export function createVoice({ post, once }) {
  const phaseLine = h('p', { class: 'phase', role: 'status', 'aria-live': 'polite' });
  const phaseWord = h('strong');
  const seconds = h('span', { class: 'seconds' });
  phaseLine.append(phaseWord, seconds);
  const voiceNotice = h('p', { class: 'voice-notice' });
  const meterFill = h('div', { class: 'meter-fill' });
  const meter = h('div', { class: 'meter', role: 'meter', 'aria-label': '输入音量', 'aria-valuemin': '0', 'aria-valuemax': '100', 'aria-valuenow': '0' }, meterFill);
  const start = h('button', { type: 'button', class: 'primary', text: '开始说话', onclick: () => post('startVoice') });
  const finish = h('button', { type: 'button', class: 'primary', text: '说完了', onclick: () => post('finishVoice') });
  const cancel = h('button', { type: 'button', text: '取消', onclick: () => post('cancelVoice') });
  const retry = h('button', { type: 'button', text: '再试一次', onclick: () => post('retryVoice') });
  const startNotice = notice();
  const demoLine = h('p', { class: 'badge-line', text: `演示模式：${DEMO_NOTICE}。快捷键听写和屏幕取词在演示模式下不可用。` });
  const samples = h('div', { class: 'row samples', role: 'group', 'aria-label': '固定样例' },
    DEMO_SAMPLES.map((text, i) => h('button', { type: 'button', text: `样例 ${i + 1}`, title: text, onclick: () => insertIntoPractice(text) })));

  const resultBox = h('div', { class: 'result' });
  const resultText = h('p', { class: 'result-text' });
  const originalText = h('p', { class: 'original-text' });
  const copyResult = h('button', { type: 'button', text: '复制结果' });
  const insertion = h('p', { class: 'insertion' });
  const insertionNotice = notice();
  resultBox.append(h('h3', { text: '这次的文字' }), resultText, originalText, h('div', { class: 'row' }, copyResult), insertion, insertionNotice);

  const practice = h('textarea', { rows: '5', placeholder: '点这里，再按语音快捷键或“开始说话”，说完的文字会写到这里。' });
  const copyPractice = h('button', { type: 'button', text: '复制试写区' });
  const clearPractice = h('button', { type: 'button', text: '清空', onclick: () => { practice.value = ''; practice.focus(); } });
  const copyNotice = notice();

  const recorderNotice = notice();
  const recorder = createRecorder({ target: 'voice', label: '语音快捷键', post, onRefused: (v) => setNotice(recorderNotice, refusalText(v), true) });
  const shortcutNotice = h('p', { class: 'hint' });
  const paste = toggle('说完自动写入原来的输入框', (on) => post('preferences', { prefs: { paste: on } }), '关掉后文字只留在这里和剪贴板里。');
  const polish = toggle('智能整理', (on) => post('preferences', { prefs: { polish: on } }), '去掉口头语、理顺标点；关掉则保留原话。');

  // Own words: the list comes from the state; every change sends the whole list.
  const wordsList = h('ul', { class: 'words', 'aria-label': '我的词' });
  const wordText = h('input', { type: 'text', autocomplete: 'off', placeholder: '比如：墨川' });
  const wordKind = h('select', {}, WORD_KINDS.map((k) => h('option', { value: k, text: k })));
  const addWord = h('button', { type: 'submit', text: '添加' });
  const wordsNotice = notice();
  const wordsCount = h('p', { class: 'hint' });
  const wordsForm = h('form', { class: 'row wrap words-form', 'aria-label': '添加我的词' }, field('词', wordText), field('词的类别', wordKind), addWord);

  const el = h('section', { class: 'screen', 'aria-labelledby': 'voice-title' },
    h('h1', { id: 'voice-title', text: '言出法随' }),
    h('div', { class: 'card' }, phaseLine, voiceNotice, meter, h('div', { class: 'row' }, start, finish, cancel, retry), startNotice, demoLine, samples),
    resultBox,
    h('div', { class: 'card' }, h('h2', { text: '试写区' }), field('试写区', practice, '用它试试听写，不会写到别的软件里。'), h('div', { class: 'row' }, copyPractice, clearPractice), copyNotice),
    h('div', { class: 'card' }, h('h2', { text: '听写设置' }), recorder.el, recorderNotice, shortcutNotice, paste.el, polish.el),
    h('div', { class: 'card' }, h('h2', { text: '我的词' }), h('p', { class: 'hint', text: '人名、产品名这类容易听错的词，加在这里能认得更准。' }), wordsForm, wordsCount, wordsNotice, wordsList));

  let last = null;
  let shownLevel = 0;

  // Whether the meter is on screen: its screen shown and the meter scrolled into view. The
  // application sends levels only while it is, since each one would keep the web view
  // rendering frames nobody sees. Without IntersectionObserver the meter counts as seen.
  let meterSeen = false;
  const reportMeter = (seen) => {
    if (seen === meterSeen) return;
    meterSeen = seen;
    post('levelMeter', { shown: seen });
  };
  // The same for what a recording changes as it goes: the seconds in the phase line and
  // the running text in the result box. The application sends them between states only
  // while either is on screen; every state carries them too.
  const recordingViews = [phaseLine.parentElement, resultBox];
  const recordingViewsSeen = new Set();
  let recordingSeen = false;
  const reportRecording = () => {
    const seen = recordingViewsSeen.size > 0;
    if (seen === recordingSeen) return;
    recordingSeen = seen;
    post('recordingView', { shown: seen });
  };
  if (typeof IntersectionObserver === 'function') {
    new IntersectionObserver((entries) => {
      const entry = entries[entries.length - 1];
      reportMeter(entry.isIntersecting);
    }).observe(meter);
    const recordingObserver = new IntersectionObserver((entries) => {
      for (const entry of entries) {
        if (entry.isIntersecting) recordingViewsSeen.add(entry.target);
        else recordingViewsSeen.delete(entry.target);
      }
      reportRecording();
    });
    for (const view of recordingViews) recordingObserver.observe(view);
  } else {
    queueMicrotask(() => { reportMeter(true); recordingViewsSeen.add(el); reportRecording(); });
  }

  function insertIntoPractice(text) {
    const startAt = practice.selectionStart ?? practice.value.length;
    const endAt = practice.selectionEnd ?? practice.value.length;
    practice.setRangeText(text, startAt, endAt, 'end');
  }

  const copy = (text, where) => {
    if (text === '') { setNotice(where, '没有可复制的文字。', true); return; }
    const verdict = post('copy', { text });
    setNotice(where, verdict.ok ? '已复制。' : refusalText(verdict), !verdict.ok);
  };
  copyResult.addEventListener('click', () => copy(last ? last.result : '', insertionNotice));
  copyPractice.addEventListener('click', () => copy(practice.value, copyNotice));

  const sendWords = (words) => post('preferences', { prefs: {}, words });
  wordsForm.addEventListener('submit', (event) => {
    event.preventDefault();
    if (!last) return;
    const text = wordText.value.trim();
    const current = last.words || [];
    if (text === '') { setNotice(wordsNotice, '请先填写词。', true); return; }
    if (graphemeCount(text) > 40) { setNotice(wordsNotice, '一个词最多 40 个字。', true); return; }
    if (/\p{Cc}/u.test(text)) { setNotice(wordsNotice, '词里不能有控制字符。', true); return; }
    if (current.length >= MAX_WORDS) { setNotice(wordsNotice, `最多 ${MAX_WORDS} 个词，请先删掉一些。`, true); return; }
    if (current.some((w) => w.text === text)) { setNotice(wordsNotice, '这个词已经在列表里了。', true); return; }
    const verdict = sendWords([...current.map(({ id, text: t, kind }) => ({ id, text: t, kind })), { id: newId(), text, kind: wordKind.value }]);
    if (!verdict.ok) { setNotice(wordsNotice, refusalText(verdict), true); return; }
    setNotice(wordsNotice, '');
    wordText.value = '';
    wordText.focus();
  });

  function renderWords(words) {
    const list = words || [];
    setText(wordsCount, `${list.length} / ${MAX_WORDS} 个词`);
    setDisabled(addWord, !last || !last.logged);
    renderListOnce(wordsList, JSON.stringify(list), () => (list.length === 0
      ? [h('li', { class: 'empty', text: '还没有自己的词。' })]
      : list.map((w, index) => h('li', {},
        h('span', { class: 'word-text', text: w.text }), h('span', { class: 'tag', text: w.kind }),
        h('button', {
          type: 'button', class: 'link', text: '删除', 'aria-label': `删除“${w.text}”`,
          onclick: () => {
            sendWords(list.filter((_, i) => i !== index).map(({ id, text, kind }) => ({ id, text, kind })));
            wordText.focus();
          },
        })))));
  }

  // Written at once: levels come at most every 50 ms, and the engine draws the change on
  // its next frame anyway; a frame request per level would keep its frame clock running.
  function showLevel(value) {
    if (value === shownLevel) return;
    shownLevel = value;
    meterFill.style.setProperty('--level', String(value));
    setAttr(meter, 'aria-valuenow', String(Math.round(value * 100)));
  }

  // What a recording changes as it goes, from a whole state or from the recording's own
  // messages alike.
  function renderRecording(s) {
    const phase = s.voicePhase;
    setText(seconds, phase === 'recording' || (phase === 'processing' && s.seconds > 0) ? ` · ${formatDuration(s.seconds)}` : '');
    setText(originalText, s.original && s.original !== s.result ? `原话：${s.original}` : '');
    setHidden(originalText, !(s.original && s.original !== s.result));
  }

  return {
    el,
    recording(s) {
      last = s;
      renderRecording(s);
    },
    update(s, info) {
      last = s;
      if (info.sessionChanged) { practice.value = ''; setNotice(copyNotice, ''); setNotice(wordsNotice, ''); recorder.reset(); }
      const phase = s.voicePhase;
      const busy = BUSY_PHASES.has(phase);
      setText(phaseWord, PHASE_WORDS[phase] || phase);
      setText(voiceNotice, s.voiceNotice);
      setAttr(el, 'data-phase', phase);
      if (phase !== 'recording') showLevel(0);
      setHidden(start, busy);
      setDisabled(start, s.demo || !s.logged);
      setHidden(finish, !(phase === 'recording' || phase === 'authorizing' || phase === 'connecting'));
      setHidden(cancel, !busy || phase === 'confirming');
      setHidden(retry, !(phase === 'failed' || phase === 'cancelled'));
      setNotice(startNotice, s.startNotice, s.startNotice !== '');
      setHidden(demoLine, !s.demo);
      setHidden(samples, !s.demo);

      setHidden(resultBox, s.result === '' && s.insertionNotice === '');
      setText(resultText, s.result);
      renderRecording(s);
      setHidden(copyResult, s.result === '');
      setText(insertion, s.insertionStatus ? `写入状态：${s.insertionStatus}` : '');
      setNotice(insertionNotice, s.insertionNotice);
      if (s.insertOwn && once('insertOwn', s.insertOwn.id) && s.insertOwn.text) insertIntoPractice(s.insertOwn.text);

      recorder.update(s.voiceShortcut, s.shortcutMessages.voice, (id) => once('shortcut-voice', id));
      setText(shortcutNotice, s.shortcutNotice);
      paste.set(s.automaticInsertion);
      polish.set(s.smart);
      setDisabled(polish.input, busy);
      renderWords(s.words);
    },
    level(value) {
      if (!last || last.voicePhase !== 'recording' || !meterSeen) return;
      showLevel(value);
    },
    setValueUnlessEditing,
  };
}

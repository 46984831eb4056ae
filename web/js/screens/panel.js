// The lookup panel: the page in the small floating window beside the pointer.

import { h, setText, setHidden, setDisabled, setAttr, setClass, speakerIcon } from '../dom.js';
import { englishWords } from '../text.js';
import { markedSentence } from '../marked.js';
import { toastLine } from '../ui.js';

export function createPanel({ post, once }) {
  const word = h('h1', { class: 'word', lang: 'en' });
  const phonetic = h('span', { class: 'phonetic' });
  const speakWord = h('button', { type: 'button', class: 'icon', 'aria-label': '朗读单词' }, speakerIcon());
  const close = h('button', { type: 'button', class: 'icon close', 'aria-label': '关闭', text: '✕', onclick: () => post('closeLookup') });
  const loading = h('p', { class: 'loading', role: 'status', 'aria-live': 'polite' });
  const noticeLine = h('p', { class: 'panel-notice', role: 'status', 'aria-live': 'polite' });
  const basic = h('p', { class: 'basic' });
  const meaning = h('p', { class: 'meaning' });
  const sentence = h('p', { class: 'sentence', lang: 'en' });
  const speakSentence = h('button', { type: 'button', class: 'icon', 'aria-label': '朗读句子' }, speakerIcon());
  const translation = h('p', { class: 'translation' });
  const addButton = h('button', { type: 'button', class: 'primary', text: '加入生词本', onclick: () => post('vocabAdd') });
  const openBook = h('button', { type: 'button', text: '打开生词本', onclick: () => post('openVocabulary') });
  const chooseBox = h('div', { class: 'choose' });
  const chooseText = h('p', { class: 'choose-text', lang: 'en' });
  chooseBox.append(h('p', { class: 'hint', text: '点一下想查的词：' }), chooseText);
  const permission = h('div', { class: 'permission' });
  permission.append(h('button', { type: 'button', class: 'primary', text: '开启屏幕录制', onclick: () => post('lookupScreenPermission') }));
  const toast = toastLine();

  const head = h('header', { class: 'panel-head' }, h('div', { class: 'row' }, word, phonetic, speakWord), close);
  const resultBody = h('div', { class: 'panel-result' }, basic, meaning, h('div', { class: 'row sentence-row' }, sentence, speakSentence), translation);
  const actions = h('div', { class: 'row panel-actions' }, addButton, openBook);
  const el = h('main', { class: 'panel', id: 'main', 'aria-label': '查词结果' }, head, loading, noticeLine, chooseBox, permission, resultBody, actions, toast.el);

  let last = null;
  speakWord.addEventListener('click', () => { const t = last?.lookupResult?.word || last?.pickedWord; if (t) post('speak', { text: t }); });
  speakSentence.addEventListener('click', () => { const t = last?.lookupResult?.sentence; if (t) post('speak', { text: t }); });
  chooseText.addEventListener('click', (e) => {
    const b = e.target.closest('button[data-index]');
    if (b && last) post('lookupWordAt', { text: last.pickedContext, index: Number(b.dataset.index) });
  });
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && !e.defaultPrevented) { e.preventDefault(); post('closeLookup'); }
  });

  // Every change of the content's height goes to the window, which fits itself to it.
  let reported = -1;
  const report = () => {
    const height = Math.ceil(el.getBoundingClientRect().height);
    if (height > 0 && height !== reported) {
      reported = height;
      post('lookupSize', { height });
    }
  };
  if (typeof ResizeObserver === 'function') new ResizeObserver(report).observe(el);
  else window.addEventListener('resize', report);

  // Once what the panel shows has reached the screen (the frame after the one it was laid
  // out in), the application learns of it: it times its lookups by this mark.
  let painted = '';
  const markPainted = (kind, key) => {
    if (key === painted) return;
    painted = key;
    requestAnimationFrame(() => requestAnimationFrame(() => post('diag', { event: 'painted', target: kind })));
  };

  function renderChoice(text) {
    if (chooseText.dataset.key === text) return;
    chooseText.dataset.key = text;
    const parts = [];
    let at = 0;
    for (const w of englishWords(text)) {
      if (w.start > at) parts.push(text.slice(at, w.start));
      parts.push(h('button', { type: 'button', class: 'word-choice', 'data-index': String(w.start), text: w.word }));
      at = w.end;
    }
    if (at < text.length) parts.push(text.slice(at));
    chooseText.replaceChildren(...parts);
  }

  return {
    el,
    update(s) {
      last = s;
      const r = s.lookupResult;
      const shownWord = r ? r.word : s.pickedWord;
      setText(word, shownWord || '单词随手记');
      setText(phonetic, r && r.phonetic ? `/${r.phonetic.replace(/^\/|\/$/g, '')}/` : '');
      setHidden(speakWord, !shownWord);
      setText(loading, s.pickLoading ? (s.lookupBusy ? '正在查词…' : '正在读取鼠标下的单词…') : '');
      setHidden(loading, !s.pickLoading);
      setAttr(el, 'aria-busy', s.pickLoading ? 'true' : 'false');
      // The lookup's own notice concerns a word that was read; while the user still has to
      // choose one, or nothing was read, only the pick's notice applies.
      const lookupApplies = Boolean(r) || (s.pickedWord !== '' && !s.pickChoose);
      const noticeText = [s.pickNotice, lookupApplies ? s.lookupNotice : ''].filter((t, i, a) => t && a.indexOf(t) === i).join(' ');
      setText(noticeLine, noticeText);
      setHidden(noticeLine, noticeText === '');
      setHidden(chooseBox, !s.pickChoose || s.pickedContext === '');
      if (s.pickChoose) renderChoice(s.pickedContext);
      setHidden(permission, !s.needsLookupScreenPermission);
      setHidden(resultBody, !r);
      setHidden(actions, !r && !s.logged);
      setHidden(addButton, !r);
      setDisabled(addButton, s.lookupBusy);
      setClass(el, 'has-result', Boolean(r));
      if (r) {
        setText(basic, r.basicMeaning);
        setHidden(basic, r.basicMeaning === '');
        setText(meaning, r.meaning);
        markedSentence(sentence, r.sentence, r.word, r.sentence === s.pickedContext ? s.pickedIndex : -1);
        setHidden(speakSentence, r.sentence === '' || !/\s/.test(r.sentence));
        setText(translation, r.translation);
      }
      if (once('vocabularyToast', s.vocabularyToast.id)) toast.show(s.vocabularyToast.text);
      report();
      markPainted(r ? 'result' : shownWord ? 'word' : 'notice', `${s.pickID}|${shownWord || ''}|${r ? 'r' : ''}`);
    },
    level() {},
  };
}

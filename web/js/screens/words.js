// 单词随手记: try the lookup on a practice text, look a word up by hand, the vocabulary
// book, the dictionary search and the translation box.

import { h, setText, setHidden, setDisabled, setAttr, setNotice, notice, field, renderListOnce, confirmInPlace, speakerIcon } from '../dom.js';
import { tabs, tabPanel, toastLine, refusalText } from '../ui.js';
import { createRecorder } from '../recorder.js';
import { wordAt, sentenceAround, graphemeCount, formatDate } from '../text.js';
import { markedSentence } from '../marked.js';

export const PRACTICE_TEXT = [
  'Curiosity is the engine of learning. When a word stops you, point at it and press the lookup shortcut.',
  'The river keeps its own pace, and a patient reader finds that every unfamiliar phrase eventually makes sense.',
];
export const LANGUAGE_NAMES = { zh: '中文', en: '英语', ja: '日语', ko: '韩语' };
export const SPOKEN_LANGUAGES = ['zh', 'en', 'ja'];
export const TARGET_LANGUAGES = ['zh', 'en', 'ja', 'ko'];
export const EMPTY_VOCABULARY = '还没有生词，按取词快捷键试一试';

const TABS = [['try', '试一试'], ['lookup', '查词'], ['vocab', '生词本'], ['search', '词典'], ['translate', '翻译']];

// The caret position under a point: [text node, offset] or null.
function caretAt(x, y) {
  if (typeof document.caretPositionFromPoint === 'function') {
    const p = document.caretPositionFromPoint(x, y);
    return p ? [p.offsetNode, p.offset] : null;
  }
  if (typeof document.caretRangeFromPoint === 'function') {
    const r = document.caretRangeFromPoint(x, y);
    return r ? [r.startContainer, r.startOffset] : null;
  }
  return null;
}

export function createWords({ post, once, store, speakButton }) {
  let tab = 'try';
  const tabBar = tabs('单词随手记', TABS, (name) => show(name));
  const panels = Object.fromEntries(TABS.map(([name]) => [name, tabPanel(name)]));

  const recorderNotice = notice();
  const recorder = createRecorder({ target: 'lookup', label: '查词快捷键', post, onRefused: (v) => setNotice(recorderNotice, refusalText(v), true) });
  const toast = toastLine();

  // 试一试
  const practiceParagraphs = PRACTICE_TEXT.map((text) => h('p', { class: 'practice-text', lang: 'en', text }));
  const pickNotice = h('p', { class: 'hint', role: 'status', 'aria-live': 'polite' });
  let pointer = null;
  const practiceBox = h('div', { class: 'practice-box' }, practiceParagraphs);
  practiceBox.addEventListener('mousemove', (e) => { pointer = { x: e.clientX, y: e.clientY }; });
  practiceBox.addEventListener('mouseleave', () => { pointer = null; });
  panels.try.append(
    h('p', { text: '把鼠标指向下面的英文单词，按查词快捷键，结果会出现在鼠标旁边。在墨川窗口里查词不占用次数。' }),
    practiceBox, pickNotice);

  // The word under the pointer in the practice text, as the "practicePick" answer.
  function practiceAnswer(id) {
    if (!pointer) return { id };
    const caret = caretAt(pointer.x, pointer.y);
    if (!caret) return { id };
    const [node, offset] = caret;
    const paragraph = node && node.parentNode;
    if (!paragraph || !practiceParagraphs.includes(paragraph) || node.nodeType !== Node.TEXT_NODE) return { id };
    const text = node.data;
    // A caret just past a word's last letter still points at that word.
    const found = wordAt(text, offset) || (offset > 0 ? wordAt(text, offset - 1) : null);
    if (!found) return { id };
    const sentence = sentenceAround(text, found.start);
    return { id, word: found.word, sentence: sentence.text, index: found.start - sentence.start };
  }

  // 查词
  const lookupWord = h('input', { type: 'text', lang: 'en', autocomplete: 'off', placeholder: 'curiosity' });
  const lookupSentence = h('textarea', { rows: '3', lang: 'en', placeholder: '单词所在的句子（可以不填）' });
  const lookupNotice = notice();
  const lookupSubmit = h('button', { type: 'submit', class: 'primary', text: '查词' });
  const lookupForm = h('form', { class: 'stack', 'aria-label': '手动查词' }, field('单词', lookupWord), field('句子', lookupSentence), h('div', { class: 'row' }, lookupSubmit));
  const resultCard = h('article', { class: 'lookup-card', 'aria-live': 'polite' });
  resultCard.hidden = true;
  const resultWord = h('h3', { class: 'word', lang: 'en' });
  const resultPhonetic = h('span', { class: 'phonetic' });
  const resultBasic = h('p', { class: 'basic' });
  const resultMeaning = h('p', { class: 'meaning' });
  const resultSentence = h('p', { class: 'sentence', lang: 'en' });
  const resultTranslation = h('p', { class: 'translation' });
  const addToBook = h('button', { type: 'button', text: '加入生词本', onclick: () => post('vocabAdd') });
  const speakWord = speakButton('朗读单词', () => last?.lookupResult?.word || '');
  const speakSentence = speakButton('朗读句子', () => last?.lookupResult?.sentence || '');
  resultCard.append(h('div', { class: 'row' }, resultWord, resultPhonetic, speakWord), resultBasic, resultMeaning, h('div', { class: 'row sentence-row' }, resultSentence, speakSentence), resultTranslation, h('div', { class: 'row' }, addToBook));
  panels.lookup.append(lookupForm, lookupNotice, resultCard);
  lookupForm.addEventListener('submit', (e) => {
    e.preventDefault();
    const word = lookupWord.value.trim();
    if (word === '') { setNotice(lookupNotice, '请先填写单词。', true); lookupWord.focus(); return; }
    const verdict = post('lookup', { word, sentence: lookupSentence.value.trim() || word });
    if (!verdict.ok) setNotice(lookupNotice, refusalText(verdict), true);
    else setNotice(lookupNotice, '');
  });

  // 生词本
  const vocabSummary = h('p', { class: 'hint' });
  const vocabFilter = h('input', { type: 'search', autocomplete: 'off', placeholder: '在生词本里找' });
  const vocabCopy = h('button', { type: 'button', text: '复制全部', onclick: () => post('vocabCopy') });
  const vocabList = h('ul', { class: 'vocab', 'aria-label': '生词' });
  const vocabEmpty = h('p', { class: 'empty', text: EMPTY_VOCABULARY });
  panels.vocab.append(h('div', { class: 'row wrap' }, field('查找', vocabFilter), vocabCopy), vocabSummary, vocabEmpty, vocabList);
  vocabFilter.addEventListener('input', () => filterVocabulary());
  vocabList.addEventListener('click', (e) => {
    const button = e.target.closest('button');
    if (!button) return;
    const item = button.closest('li');
    const id = item?.dataset.id;
    if (!id) return;
    if (button.dataset.act === 'mastered') post('vocabMastered', { id, mastered: button.getAttribute('aria-pressed') !== 'true' });
    if (button.dataset.act === 'speak') post('speak', { text: item.dataset.word });
    if (button.dataset.act === 'remove') {
      confirmInPlace({ opener: button, sentence: `删除后“${item.dataset.word}”和它的例句都会从生词本里去掉。`, confirmText: '删除', onConfirm: () => post('vocabRemove', { id }) });
    }
  });
  let vocabStamp = -1;
  // Each shown entry's element by id, with the entry's JSON it was made from: a new list
  // remakes only the entries that changed (one "mastered" toggled re-rendered all 500).
  let vocabItems = new Map();

  function vocabItem(e) {
    const contexts = e.contexts.map((c) => h('li', {},
      h('p', { class: 'sentence', lang: 'en', text: c.sentence }),
      c.meaning ? h('p', { class: 'meaning', text: c.meaning }) : null,
      c.translation ? h('p', { class: 'translation', text: c.translation }) : null));
    return h('li', { class: e.mastered ? 'entry mastered' : 'entry', 'data-id': e.id, 'data-word': e.word, 'data-filter': `${e.word} ${e.basicMeaning}`.toLowerCase() },
      h('div', { class: 'row' },
        h('span', { class: 'word', lang: 'en', text: e.word }),
        h('span', { class: 'phonetic', text: e.phonetic }),
        h('button', { type: 'button', class: 'icon', 'data-act': 'speak', 'aria-label': `朗读 ${e.word}` }, speakerIcon()),
        h('span', { class: 'spacer' }),
        h('button', { type: 'button', 'data-act': 'mastered', 'aria-pressed': e.mastered ? 'true' : 'false', text: e.mastered ? '✓ 已掌握' : '标为已掌握' }),
        h('button', { type: 'button', class: 'link', 'data-act': 'remove', 'aria-label': `删除 ${e.word}`, text: '删除' })),
      e.basicMeaning ? h('p', { class: 'basic', text: e.basicMeaning }) : null,
      contexts.length ? h('ul', { class: 'contexts' }, contexts) : null,
      e.addedAt ? h('p', { class: 'hint', text: `${formatDate(e.addedAt)} 加入` }) : null);
  }

  function renderVocabulary() {
    if (vocabStamp === store.vocabularyStamp) return;
    vocabStamp = store.vocabularyStamp;
    const entries = store.vocabulary;
    const mastered = entries.filter((e) => e.mastered).length;
    setText(vocabSummary, `共 ${entries.length} 个，已掌握 ${mastered} 个`);
    setHidden(vocabEmpty, entries.length > 0);
    const year = new Date().getFullYear(); // the dates shown leave out the current year
    const kept = new Map();
    const wanted = entries.map((e) => {
      const made = `${year} ${JSON.stringify(e)}`;
      const old = vocabItems.get(e.id);
      // An id the list repeats gets an element of its own for each time.
      const item = old && old.made === made && !kept.has(e.id) ? old.item : vocabItem(e);
      if (!kept.has(e.id)) kept.set(e.id, { made, item });
      return item;
    });
    vocabItems = kept;
    const stays = new Set(wanted);
    for (const li of [...vocabList.children]) if (!stays.has(li)) li.remove();
    // What is left is in the list's order already unless entries moved; only new and moved
    // elements are inserted.
    wanted.forEach((item, index) => {
      const there = vocabList.children[index];
      if (there !== item) vocabList.insertBefore(item, there || null);
    });
    filterVocabulary();
  }

  function filterVocabulary() {
    const q = vocabFilter.value.trim().toLowerCase();
    for (const li of vocabList.children) li.hidden = q !== '' && !li.dataset.filter.includes(q);
  }

  // 词典
  const dictUnavailable = h('p', { class: 'notice', text: '词典服务暂时不可用。' });
  const dictQuery = h('input', { type: 'search', autocomplete: 'off', placeholder: '输入中文或英文' });
  const dictSubmit = h('button', { type: 'submit', class: 'primary', text: '搜索' });
  const dictClose = h('button', { type: 'button', text: '清除结果', onclick: () => post('dictClose') });
  const dictNotice = notice();
  const dictItems = h('ol', { class: 'dict-items', 'aria-label': '词典结果' });
  const dictForm = h('form', { class: 'row wrap', role: 'search', 'aria-label': '词典' }, field('查词典', dictQuery), dictSubmit, dictClose);
  panels.search.append(dictUnavailable, dictForm, dictNotice, dictItems);
  dictForm.addEventListener('submit', (e) => {
    e.preventDefault();
    const query = dictQuery.value.trim();
    if (query === '') { setNotice(dictNotice, '请先输入要查的词。', true); return; }
    const verdict = post('dictSearch', { query });
    if (!verdict.ok) setNotice(dictNotice, refusalText(verdict), true);
  });

  // 翻译
  const translateUnavailable = h('p', { class: 'notice', text: '翻译服务暂时不可用。' });
  const translateText = h('textarea', { rows: '5', placeholder: '输入要翻译的文字' });
  const translateCount = h('span', { class: 'hint' });
  const targetSelect = h('select', {}, TARGET_LANGUAGES.map((l) => h('option', { value: l, text: LANGUAGE_NAMES[l] })));
  const translateSubmit = h('button', { type: 'submit', class: 'primary', text: '翻译' });
  const translateNotice = notice();
  const translationOut = h('div', { class: 'translation-out', 'aria-live': 'polite' });
  const translationText = h('p');
  const translationFrom = h('p', { class: 'hint' });
  translationOut.append(translationFrom, translationText);
  const translateForm = h('form', { class: 'stack', 'aria-label': '翻译' }, field('原文', translateText), h('div', { class: 'row wrap' }, field('译为', targetSelect), translateCount, translateSubmit));
  panels.translate.append(translateUnavailable, translateForm, translateNotice, translationOut);
  translateText.addEventListener('input', () => setText(translateCount, `${graphemeCount(translateText.value)} / 3000`));
  targetSelect.addEventListener('change', () => { if (last) post('preferences', { prefs: { myLang: last.myLang, targetLang: targetSelect.value } }); });
  translateForm.addEventListener('submit', (e) => {
    e.preventDefault();
    const text = translateText.value.trim();
    if (text === '') { setNotice(translateNotice, '请先输入要翻译的文字。', true); return; }
    const verdict = post('translate', { text });
    if (!verdict.ok) setNotice(translateNotice, refusalText(verdict), true);
  });

  const el = h('section', { class: 'screen', 'aria-labelledby': 'words-title' },
    h('h1', { id: 'words-title', text: '单词随手记' }),
    h('div', { class: 'card' }, recorder.el, recorderNotice),
    toast.el, tabBar.el, Object.values(panels));

  let last = null;

  function show(name) {
    tab = TABS.some(([n]) => n === name) ? name : 'try';
    tabBar.select(tab);
    for (const [n, panel] of Object.entries(panels)) setHidden(panel, n !== tab);
  }
  show('try');

  return {
    el,
    show,
    update(s, info) {
      last = s;
      if (info.sessionChanged) {
        lookupWord.value = ''; lookupSentence.value = ''; dictQuery.value = ''; translateText.value = ''; vocabFilter.value = '';
        toast.clear(); recorder.reset();
      }
      recorder.update(s.lookupShortcut, s.shortcutMessages.lookup, (id) => once('shortcut-lookup', id));
      if (once('vocabularyToast', s.vocabularyToast.id)) toast.show(s.vocabularyToast.text);

      if (s.practicePick && once('practicePick', s.practicePick)) post('practicePick', practiceAnswer(s.practicePick));
      setText(pickNotice, s.pickNotice);

      const r = s.lookupResult;
      setDisabled(lookupSubmit, s.lookupBusy);
      setText(lookupSubmit, s.lookupBusy ? '正在查…' : '查词');
      setAttr(panels.lookup, 'aria-busy', s.lookupBusy ? 'true' : 'false');
      if (s.lookupNotice) setNotice(lookupNotice, s.lookupNotice);
      setHidden(resultCard, !r);
      if (r) {
        setText(resultWord, r.word);
        setText(resultPhonetic, r.phonetic ? `/${r.phonetic.replace(/^\/|\/$/g, '')}/` : '');
        setText(resultBasic, r.basicMeaning);
        setText(resultMeaning, r.meaning);
        markedSentence(resultSentence, r.sentence, r.word, s.pickedContext === r.sentence ? s.pickedIndex : -1);
        setText(resultTranslation, r.translation);
        setHidden(speakSentence, r.sentence === '' || r.sentence === r.word);
      }

      renderVocabulary();

      setHidden(dictUnavailable, s.dictionaryAvailable);
      setDisabled(dictSubmit, s.dictionaryBusy || !s.dictionaryAvailable);
      const d = s.dictionary;
      setDisabled(dictSubmit, d.busy || !s.dictionaryAvailable);
      setText(dictSubmit, d.busy ? '正在搜索…' : '搜索');
      setNotice(dictNotice, d.notice);
      setHidden(dictClose, d.id === '');
      renderListOnce(dictItems, `${d.id}`, () => d.items.map((item, index) => h('li', { class: 'dict-item' },
        h('div', { class: 'row' }, h('span', { class: 'word', lang: 'en', text: item.word }), h('span', { class: 'phonetic', text: item.phonetic })),
        h('p', { class: 'meaning', text: item.meaning }),
        item.sentence ? h('p', { class: 'sentence', lang: 'en', text: item.sentence }) : null,
        item.translation ? h('p', { class: 'translation', text: item.translation }) : null,
        h('button', { type: 'button', text: '加入生词本', 'aria-label': `把 ${item.word} 加入生词本`, onclick: () => post('dictAdd', { index }) }))));

      setHidden(translateUnavailable, s.translateAvailable);
      setDisabled(translateSubmit, s.translateBusy || !s.translateAvailable);
      setText(translateSubmit, s.translateBusy ? '正在翻译…' : '翻译');
      if (targetSelect.value !== s.targetLang && document.activeElement !== targetSelect) targetSelect.value = s.targetLang;
      // A notice about another text than the one in the box is old news.
      const noticeFits = s.translateNoticeFor === '' || s.translateNoticeFor === translateText.value.trim();
      setNotice(translateNotice, noticeFits ? s.translateNotice : '', true);
      const t = s.translation;
      setHidden(translationOut, !t);
      if (t) {
        setText(translationFrom, `${LANGUAGE_NAMES[t.from] || t.from} → ${LANGUAGE_NAMES[t.to] || t.to}`);
        setText(translationText, t.text);
      }
      if (s.navigate.page === 'dictionary' && info.navigated) show(s.navigate.tab || tab);
    },
  };
}

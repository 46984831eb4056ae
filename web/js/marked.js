// A sentence with its looked-up word marked. Offsets are UTF-16 code units, as the
// application counts them, so a CJK character or an emoji before the word moves
// nothing.

import { h } from './dom.js';

// [start, end) of the word in the sentence: at `index` when the word is there,
// else its first whole-word occurrence (any case), else null.
export function markRange(sentence, word, index) {
  if (!word) return null;
  if (index >= 0 && sentence.slice(index, index + word.length).toLowerCase() === word.toLowerCase()) {
    return [index, index + word.length];
  }
  const lower = sentence.toLowerCase();
  const target = word.toLowerCase();
  let from = 0;
  while (from <= lower.length) {
    const at = lower.indexOf(target, from);
    if (at < 0) return null;
    const before = at > 0 ? sentence[at - 1] : '';
    const after = sentence[at + word.length] || '';
    if (!/[A-Za-z]/.test(before) && !/[A-Za-z]/.test(after)) return [at, at + word.length];
    from = at + 1;
  }
  return null;
}

export function markedSentence(el, sentence, word, index) {
  const range = markRange(sentence, word, index);
  const key = `${sentence}\u0000${range ? range.join(',') : ''}`;
  if (el.dataset.key === key) return;
  el.dataset.key = key;
  if (!range) { el.replaceChildren(sentence); return; }
  el.replaceChildren(sentence.slice(0, range[0]), h('mark', { text: sentence.slice(range[0], range[1]) }), sentence.slice(range[1]));
}

// Text helpers shared by the screens: character counts as the bridge counts them,
// UTF-16 offsets of English words, and Chinese formatting of numbers, dates and durations.

const segmenter = typeof Intl === 'object' && typeof Intl.Segmenter === 'function'
  ? new Intl.Segmenter('zh-CN', { granularity: 'grapheme' })
  : null;

// A character is an extended grapheme cluster ("é" written with a combining accent
// counts once). Without Intl.Segmenter (older WebKit) combining marks, variation
// selectors and joined emoji are folded into the character before them.
// With `stopAt` the count ends there: a check against a limit needs no more, and
// segmenting a long text whole is slow.
export function graphemeCount(text, stopAt = Infinity) {
  if (segmenter) {
    let count = 0;
    for (const _ of segmenter.segment(text)) {
      count += 1;
      if (count >= stopAt) break;
    }
    return count;
  }
  return fallbackGraphemeCount(text, stopAt);
}

export function fallbackGraphemeCount(text, stopAt = Infinity) {
  let count = 0;
  let joinNext = false;
  let openFlag = false; // a regional indicator waiting for its pair
  for (const ch of text) {
    if (/[\p{M}\u{FE00}-\u{FE0F}\u{1F3FB}-\u{1F3FF}\u{E0020}-\u{E007F}]/u.test(ch)) continue;
    if (ch === '\u200D') { joinNext = true; continue; }
    if (joinNext) { joinNext = false; continue; }
    if (/[\u{1F1E6}-\u{1F1FF}]/u.test(ch)) {
      if (openFlag) { openFlag = false; continue; }
      openFlag = true;
    } else {
      openFlag = false;
    }
    count += 1;
    if (count >= stopAt) break;
  }
  return count;
}

export const utf8Length = (() => {
  const encoder = new TextEncoder();
  return (text) => encoder.encode(text).length;
})();

const WORD_START = /\p{Script=Latin}/u;
const WORD_CHAR = /[\p{Script=Latin}\p{M}]/u;
const INNER = /['’-]/;

// The Latin-letter words of a text with their UTF-16 offsets: letters and their
// combining accents, joined by an inner apostrophe or hyphen ("don't", "well-known").
// Every Latin letter is a single UTF-16 unit, so indexing by unit is safe here.
export function englishWords(text) {
  const words = [];
  let i = 0;
  while (i < text.length) {
    if (!WORD_START.test(text[i])) { i += 1; continue; }
    const start = i;
    while (i < text.length && (WORD_CHAR.test(text[i]) || (INNER.test(text[i]) && WORD_START.test(text[i + 1] || '')))) i += 1;
    words.push({ start, end: i, word: text.slice(start, i) });
  }
  return words;
}

// The English word covering a UTF-16 offset, or null.
export function wordAt(text, offset) {
  for (const w of englishWords(text)) {
    if (offset >= w.start && offset < w.end) return w;
    if (w.start > offset) break;
  }
  return null;
}

// The sentence around a UTF-16 offset: from after the previous sentence end to the next one.
export function sentenceAround(text, offset) {
  const ends = /[.!?。！？\n]/;
  let start = offset;
  while (start > 0 && !ends.test(text[start - 1])) start -= 1;
  let end = offset;
  while (end < text.length && !ends.test(text[end])) end += 1;
  if (end < text.length && text[end] !== '\n') end += 1;
  while (start < end && /\s/.test(text[start])) start += 1;
  while (end > start && /\s/.test(text[end - 1])) end -= 1;
  return { start, end, text: text.slice(start, end) };
}

const pad2 = (n) => String(n).padStart(2, '0');

// "12 月 3 日 14:05"; the year is added when it is not the current one.
export function formatDateTime(ms, now = Date.now()) {
  if (typeof ms !== 'number' || !Number.isFinite(ms) || ms <= 0) return '';
  const d = new Date(ms);
  const sameYear = d.getFullYear() === new Date(now).getFullYear();
  const day = `${d.getMonth() + 1} 月 ${d.getDate()} 日 ${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
  return sameYear ? day : `${d.getFullYear()} 年 ${day}`;
}

export function formatDate(ms, now = Date.now()) {
  if (typeof ms !== 'number' || !Number.isFinite(ms) || ms <= 0) return '';
  const d = new Date(ms);
  const sameYear = d.getFullYear() === new Date(now).getFullYear();
  const day = `${d.getMonth() + 1} 月 ${d.getDate()} 日`;
  return sameYear ? day : `${d.getFullYear()} 年 ${day}`;
}

// "1 分 20 秒", "45 秒".
export function formatDuration(seconds) {
  const s = Math.max(0, Math.floor(seconds));
  const m = Math.floor(s / 60);
  return m > 0 ? `${m} 分 ${s % 60} 秒` : `${s} 秒`;
}

export function newId() {
  if (typeof crypto === 'object' && typeof crypto.randomUUID === 'function') {
    try { return crypto.randomUUID().toUpperCase(); } catch { /* not a secure context */ }
  }
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const hex = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('').toUpperCase();
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

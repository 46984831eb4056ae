// Measures what a state push costs the page: the first full render of a signed-in state
// with 500 vocabulary entries (vocabulary book shown), against
//   - a push that changes nothing visible (the next revision, without the vocabulary key,
//     as the application sends it when the list did not change), and
//   - one entry's "mastered" toggled (the whole list pushed again, as the application
//     sends it after the toggle).
// Goal: each costs at most 5 % of the first render.
//
// Run by hand: bench/web/run   (installs the pinned packages into build/web-bench)

import { readFileSync } from 'node:fs';
import { dirname, join, normalize, extname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';

const require = createRequire(join(process.cwd(), 'package.json'));
const { chromium } = require('playwright-core');

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, '..', '..');
const webRoot = join(root, 'web');
const base = JSON.parse(readFileSync(join(root, 'tests', 'web', 'fixtures', 'signed-in.json'), 'utf8'));
const ORIGIN = 'http://velmora.test';
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml', '.png': 'image/png' };
const LOADS = 7;
const QUIET_PUSHES = 60;
const TOGGLES = 20;

const vocabulary = Array.from({ length: 500 }, (_, i) => ({
  id: `V-${i}`, word: `word${i}`, phonetic: 'wɜːd', basicMeaning: `n. 释义 ${i}`, mastered: i % 3 === 0,
  addedAt: 1765000000000 - i * 60000, updatedAt: 1765000000000 - i * 60000,
  contexts: [
    { meaning: '在这句话里的意思', sentence: `This is the sentence number ${i} with word${i} in it.`, translation: `这是第 ${i} 句。` },
    { meaning: '另一种用法', sentence: `Another use of word${i} here.`, translation: '另一个例句。' },
  ],
}));
const first = { ...base, vocabulary };
const { vocabulary: _dropped, ...quiet } = base;

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };

const browser = await chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', args: ['--no-sandbox'] });
const firstTimes = [];
const quietTimes = [];
const toggleTimes = [];
try {
  for (let load = 0; load < LOADS; load += 1) {
    const page = await browser.newPage({ viewport: { width: 940, height: 680 } });
    await page.route(`${ORIGIN}/**`, (route) => {
      const path = normalize(new URL(route.request().url()).pathname).replace(/^\/+/, '') || 'index.html';
      try { return route.fulfill({ body: readFileSync(join(webRoot, path)), contentType: TYPES[extname(path)] || 'application/octet-stream' }); } catch { return route.fulfill({ status: 404 }); }
    });
    await page.goto(`${ORIGIN}/index.html`);
    await page.waitForFunction(() => typeof window.velmoraReceive === 'function');
    // Show the vocabulary book, so that its 500 entries are laid out.
    await page.evaluate((s) => window.velmoraReceive({ ...s, navigate: { id: 'bench', page: 'dictionary', tab: 'vocab' }, vocabulary: [] }), quiet);
    const times = await page.evaluate(({ firstState, quietState, pushes, toggles }) => {
      const measure = (state) => {
        const t0 = performance.now();
        window.velmoraReceive(state);
        void document.body.offsetHeight; // layout is part of the cost
        return performance.now() - t0;
      };
      const full = measure({ ...firstState, revision: 100, navigate: { id: 'bench', page: 'dictionary', tab: 'vocab' } });
      const quiet = [];
      for (let i = 0; i < pushes; i += 1) quiet.push(measure({ ...quietState, revision: 101 + i, navigate: { id: 'bench', page: 'dictionary', tab: 'vocab' } }));
      const toggled = [];
      let list = firstState.vocabulary;
      for (let i = 0; i < toggles; i += 1) {
        const at = (i * 37) % list.length;
        list = list.map((e, index) => (index === at ? { ...e, mastered: !e.mastered } : e));
        toggled.push(measure({ ...firstState, vocabulary: list, revision: 200 + i, navigate: { id: 'bench', page: 'dictionary', tab: 'vocab' } }));
      }
      return { full, quiet, toggled };
    }, { firstState: first, quietState: quiet, pushes: QUIET_PUSHES, toggles: TOGGLES });
    const shown = await page.locator('.vocab > li').count();
    if (shown !== 500) throw new Error(`expected 500 entries on screen, saw ${shown}`);
    firstTimes.push(times.full);
    quietTimes.push(...times.quiet);
    toggleTimes.push(...times.toggled);
    await page.close();
  }
} finally {
  await browser.close();
}

const full = median(firstTimes);
const quietMedian = median(quietTimes);
const toggleMedian = median(toggleTimes);
const ratio = quietMedian / full;
const toggleRatio = toggleMedian / full;
console.log(`first full render, 500 entries: median ${full.toFixed(2)} ms over ${LOADS} loads`);
console.log(`push that changes nothing:      median ${quietMedian.toFixed(3)} ms over ${quietTimes.length} pushes, ${(ratio * 100).toFixed(2)} %`);
console.log(`one entry's "mastered" toggled: median ${toggleMedian.toFixed(3)} ms over ${toggleTimes.length} pushes, ${(toggleRatio * 100).toFixed(2)} %`);
console.log('goal: each at most 5 % of the first render');
process.exit(ratio <= 0.05 && toggleRatio <= 0.05 ? 0 : 1);

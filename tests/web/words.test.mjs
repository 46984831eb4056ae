// 单词随手记: practice picks, manual lookup, vocabulary book, dictionary, translation.
import { test, expect } from '@playwright/test';
import { openPage, push, fixture, clearSent, expectSent, sent } from './support.mjs';

async function openArea(page, state, tabName) {
  await push(page, state);
  await page.getByRole('navigation').getByRole('button', { name: '单词随手记' }).click();
  if (tabName) await page.getByRole('tab', { name: tabName }).click();
}

test.beforeEach(async ({ page }) => {
  await openPage(page);
});

test('a practice pick is answered with the word under the pointer, its sentence and UTF-16 index', async ({ page }) => {
  await openArea(page, fixture('signed-in'), '试一试');
  const paragraph = page.locator('.practice-text').first();
  const box = await paragraph.evaluate((p) => {
    const text = p.firstChild;
    const at = text.data.indexOf('engine');
    const range = document.createRange();
    range.setStart(text, at + 2);
    range.setEnd(text, at + 3);
    const r = range.getBoundingClientRect();
    return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
  });
  await page.mouse.move(box.x, box.y);
  await clearSent(page);
  await push(page, fixture('signed-in', { revision: 20, practicePick: 'PP-1' }));
  await push(page, fixture('signed-in', { revision: 21, practicePick: 'PP-1' }));
  await expectSent(page, [{ action: 'practicePick', id: 'PP-1', word: 'engine', sentence: 'Curiosity is the engine of learning.', index: 17 }]);

  // Pointer away from the practice text: the pick is ended as a miss, by its id alone.
  await page.mouse.move(5, 5);
  await clearSent(page);
  await push(page, fixture('signed-in', { revision: 22, practicePick: 'PP-2' }));
  await expectSent(page, [{ action: 'practicePick', id: 'PP-2' }]);
});

test('manual lookup sends the word and its sentence; the result marks the word', async ({ page }) => {
  await openArea(page, fixture('signed-in'), '查词');
  await clearSent(page);
  await page.getByLabel('单词', { exact: true }).fill(' engine ');
  await page.getByLabel('句子', { exact: true }).fill('Curiosity is the engine of learning.');
  await page.getByRole('button', { name: '查词', exact: true }).click();
  await expectSent(page, [{ action: 'lookup', word: 'engine', sentence: 'Curiosity is the engine of learning.' }]);
  await push(page, { ...fixture('panel-result'), revision: 30, lookupBusy: true });
  await expect(page.getByRole('button', { name: '正在查…' })).toBeDisabled();
  await push(page, { ...fixture('panel-result'), revision: 31 });
  const card = page.locator('.lookup-card');
  await expect(card.locator('mark')).toHaveText('engine');
  await expect(card.getByText('推动力，驱动因素')).toBeVisible();
  await clearSent(page);
  await card.getByRole('button', { name: '朗读单词' }).click();
  await card.getByRole('button', { name: '加入生词本' }).click();
  await expectSent(page, [{ action: 'speak', text: 'engine' }, { action: 'vocabAdd' }]);
});

test('vocabulary book: entries, mastered, speak, remove after one confirmation, copy', async ({ page }) => {
  await openArea(page, fixture('signed-in'), '生词本');
  await expect(page.getByText('共 2 个，已掌握 1 个')).toBeVisible();
  const entry = page.getByRole('list', { name: '生词' }).locator(':scope > li').filter({ hasText: 'curiosity' });
  await expect(entry.getByText('好奇心是学习的引擎。')).toBeVisible();
  await clearSent(page);
  await entry.getByRole('button', { name: '标为已掌握' }).click();
  await entry.getByRole('button', { name: '朗读 curiosity' }).click();
  await entry.getByRole('button', { name: '删除 curiosity' }).click();
  await expect(entry.getByText('删除后“curiosity”和它的例句都会从生词本里去掉。')).toBeVisible();
  await expect(entry.getByRole('button', { name: '删除', exact: true })).toBeFocused();
  await page.keyboard.press('Enter');
  await page.getByRole('button', { name: '复制全部' }).click();
  await expectSent(page, [
    { action: 'vocabMastered', id: 'v-2', mastered: true },
    { action: 'speak', text: 'curiosity' },
    { action: 'vocabRemove', id: 'v-2' },
    { action: 'vocabCopy' },
  ]);
  // Escape keeps the word and gives the focus back.
  await entry.getByRole('button', { name: '删除 curiosity' }).click();
  await page.keyboard.press('Escape');
  await expect(entry.getByRole('button', { name: '删除 curiosity' })).toBeFocused();
  await page.getByLabel('查找').fill('PATIENT');
  await expect(entry).toBeHidden();
});

test('vocabulary book: a new list remakes only the entries that changed, in the new order', async ({ page }) => {
  const state = fixture('signed-in');
  await openArea(page, state, '生词本');
  const list = page.getByRole('list', { name: '生词' });
  const marks = () => list.evaluate((ul) => [...ul.children].map((li) => `${li.dataset.id}:${li.__mark || '-'}`));
  await list.evaluate((ul) => { for (const li of ul.children) li.__mark = li.dataset.id; });

  const [curiosity, patient] = state.vocabulary;
  await push(page, { ...state, revision: 2, vocabulary: [{ ...curiosity, mastered: true }, patient] });
  await expect(list.locator(':scope > li').filter({ hasText: 'curiosity' }).getByRole('button', { name: '✓ 已掌握' })).toBeVisible();
  await expect(page.getByText('共 2 个，已掌握 2 个')).toBeVisible();
  expect(await marks()).toEqual(['v-2:-', 'v-1:v-1']);

  await list.evaluate((ul) => { for (const li of ul.children) li.__mark = li.dataset.id; });
  await push(page, { ...state, revision: 3, vocabulary: [patient, { ...curiosity, mastered: true }] });
  expect(await marks()).toEqual(['v-1:v-1', 'v-2:v-2']);

  await push(page, { ...state, revision: 4, vocabulary: [patient] });
  expect(await marks()).toEqual(['v-1:v-1']);
});

test('one-shots: a navigation and a toast act once per id', async ({ page }) => {
  await push(page, fixture('signed-in'));
  await page.getByRole('navigation').getByRole('button', { name: '我的账号' }).click();
  const nav = { id: 'N-1', page: 'dictionary', tab: 'vocab' };
  await push(page, fixture('signed-in', { revision: 40, navigate: nav, vocabularyToast: { id: 'T-1', text: '已加入生词本。' } }));
  await expect(page.getByRole('tab', { name: '生词本' })).toHaveAttribute('aria-selected', 'true');
  await expect(page.getByRole('status').filter({ hasText: '已加入生词本。' })).toBeVisible();
  // The same request again changes nothing the user has done since.
  await page.getByRole('navigation').getByRole('button', { name: '设置' }).click();
  await push(page, fixture('signed-in', { revision: 41, navigate: nav, vocabularyToast: { id: 'T-1', text: '已加入生词本。' } }));
  await expect(page.getByRole('heading', { name: '设置' })).toBeVisible();
  await push(page, fixture('signed-in', { revision: 42, navigate: { ...nav, id: 'N-2' } }));
  await expect(page.getByRole('heading', { name: '单词随手记' })).toBeVisible();
});

test('dictionary search: busy, results, add by index, close', async ({ page }) => {
  await openArea(page, fixture('signed-in'), '词典');
  await clearSent(page);
  await page.getByRole('searchbox', { name: '查词典' }).fill('好奇');
  await page.getByRole('button', { name: '搜索' }).click();
  await push(page, fixture('signed-in', { revision: 50, dictionary: { busy: true, query: '好奇', notice: '', id: '', items: [] } }));
  await expect(page.getByRole('button', { name: '正在搜索…' })).toBeDisabled();
  const items = [
    { word: 'curious', phonetic: 'ˈkjʊəriəs', meaning: 'adj. 好奇的', sentence: 'She is curious about everything.', translation: '她对什么都好奇。' },
    { word: 'curiosity', phonetic: 'ˌkjʊəriˈɒsəti', meaning: 'n. 好奇心', sentence: '', translation: '' },
  ];
  await push(page, fixture('signed-in', { revision: 51, dictionary: { busy: false, query: '好奇', notice: '', id: 'D-1', items } }));
  await expect(page.getByRole('list', { name: '词典结果' }).getByRole('listitem')).toHaveCount(2);
  await page.getByRole('button', { name: '把 curiosity 加入生词本' }).click();
  await page.getByRole('button', { name: '清除结果' }).click();
  await expectSent(page, [{ action: 'dictSearch', query: '好奇' }, { action: 'dictAdd', index: 1 }, { action: 'dictClose' }]);
  await push(page, fixture('signed-in', { revision: 52, dictionaryAvailable: false }));
  await expect(page.getByText('词典服务暂时不可用。')).toBeVisible();
  await expect(page.getByRole('button', { name: '搜索' })).toBeDisabled();
});

test('translation: text, target language and the result', async ({ page }) => {
  await openArea(page, fixture('signed-in'), '翻译');
  await clearSent(page);
  await page.getByLabel('原文').fill('好奇心是学习的引擎。');
  await expect(page.getByText('10 / 3000')).toBeVisible();
  await page.getByLabel('译为').selectOption('ja');
  await page.getByRole('button', { name: '翻译', exact: true }).click();
  await expectSent(page, [
    { action: 'preferences', prefs: { myLang: 'zh', targetLang: 'ja' } },
    { action: 'translate', text: '好奇心是学习的引擎。' },
  ]);
  await push(page, fixture('signed-in', { revision: 60, targetLang: 'ja', translation: { source: '好奇心是学习的引擎。', text: '好奇心は学びのエンジンだ。', from: 'zh', to: 'ja' } }));
  await expect(page.getByText('中文 → 日语')).toBeVisible();
  await expect(page.getByText('好奇心は学びのエンジンだ。')).toBeVisible();
});

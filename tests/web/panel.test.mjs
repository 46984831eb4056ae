// The lookup panel (?lookupPanel=1).
import { test, expect } from '@playwright/test';
import { openPage, push, fixture, clearSent, expectSent, sent } from './support.mjs';

test.beforeEach(async ({ page }) => {
  await page.setViewportSize({ width: 440, height: 483 });
  await openPage(page, { panel: true });
});

test('the result: word, phonetic, meanings, the marked word after CJK and an emoji', async ({ page }) => {
  await push(page, fixture('panel-result'));
  await expect(page.getByRole('heading', { name: 'engine' })).toBeVisible();
  await expect(page.getByText('/ˈendʒɪn/')).toBeVisible();
  await expect(page.getByText('n. 发动机；引擎')).toBeVisible();
  await expect(page.locator('.sentence mark')).toHaveText('engine');
  // The mark sits at the UTF-16 index the state gave, not at a code-point count.
  expect(await page.locator('.sentence').evaluate((p) => p.firstChild.data)).toBe('我读到 😀 Curiosity is the ');
  await expect(page.getByRole('navigation')).toHaveCount(0);
});

test('speak, add and open the book; close by button and by Escape', async ({ page }) => {
  await push(page, fixture('panel-result'));
  await clearSent(page);
  await page.getByRole('button', { name: '朗读单词' }).click();
  await page.getByRole('button', { name: '朗读句子' }).click();
  await page.getByRole('button', { name: '加入生词本' }).click();
  await page.getByRole('button', { name: '打开生词本' }).click();
  await page.getByRole('button', { name: '关闭' }).click();
  await page.keyboard.press('Escape');
  await expectSent(page, [
    { action: 'speak', text: 'engine' },
    { action: 'speak', text: '我读到 😀 Curiosity is the engine of learning.' },
    { action: 'vocabAdd' },
    { action: 'openVocabulary' },
    { action: 'closeLookup' },
    { action: 'closeLookup' },
  ]);
});

test('choosing a word sends its UTF-16 index in the shown text', async ({ page }) => {
  const cases = [
    ['中文 😀 the quick brown fox', 'quick'],
    ['😀😀 über café', 'café'],
    ['😀 e\u0301te\u0301 rest', 'e\u0301te\u0301'],
    ['它说 don\'t stop', 'don\'t'],
  ];
  for (const [text, word] of cases) {
    await push(page, fixture('panel-choose', { pickedContext: text, pickID: text }));
    await clearSent(page);
    await page.getByRole('button', { name: word, exact: true }).click();
    expect(await sent(page), text).toEqual([{ action: 'lookupWordAt', text, index: text.indexOf(word) }]);
  }
});

test('the screen permission prompt and the loading state', async ({ page }) => {
  await push(page, fixture('panel-permission'));
  await expect(page.getByText('这个软件没有把文字开放给墨川读取。', { exact: false })).toBeVisible();
  await clearSent(page);
  await page.getByRole('button', { name: '开启屏幕录制' }).click();
  await expectSent(page, [{ action: 'lookupScreenPermission' }]);
  await push(page, fixture('panel-loading'));
  await expect(page.getByRole('status').filter({ hasText: '正在读取鼠标下的单词…' })).toBeVisible();
  await expect(page.getByRole('main')).toHaveAttribute('aria-busy', 'true');
});

test('every change of the content height is reported; the panel fills its width', async ({ page }) => {
  await push(page, fixture('panel-loading'));
  await expect.poll(async () => (await sent(page)).filter((m) => m.action === 'lookupSize').length).toBeGreaterThan(0);
  await clearSent(page);
  await push(page, fixture('panel-result', { revision: 8 }));
  await expect.poll(async () => (await sent(page)).filter((m) => m.action === 'lookupSize').map((m) => m.height)).toEqual([
    await page.locator('main').evaluate((el) => Math.ceil(el.getBoundingClientRect().height)),
  ]);
  // Same content again: no new report.
  await clearSent(page);
  await push(page, fixture('panel-result', { revision: 9 }));
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  expect((await sent(page)).filter((m) => m.action === 'lookupSize')).toEqual([]);
  const box = await page.locator('main').boundingBox();
  expect([box.x, box.y, box.width]).toEqual([0, 0, 440]);
});

test('the lookup notice shows once a word was read, not while the user must choose', async ({ page }) => {
  const idle = '输入单词和它所在的句子后查词。';
  await push(page, fixture('panel-choose', { lookupNotice: idle }));
  await expect(page.getByText(idle)).toHaveCount(0);
  await push(page, fixture('signed-in', { revision: 9, pickID: 'p9', pickedWord: 'engine', pickedContext: 'the engine', pickNotice: '辅助功能取词', lookupNotice: '这次查词额度用完了。' }));
  await expect(page.getByRole('status').filter({ hasText: '辅助功能取词 这次查词额度用完了。' })).toBeVisible();
});

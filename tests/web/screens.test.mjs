// Every screen and panel state: axe finds nothing serious, nothing scrolls sideways at
// the smallest window, and a screenshot at 100 % and 200 % is kept as an artifact.
import { test, expect } from '@playwright/test';
import AxeBuilder from '@axe-core/playwright';
import { openPage, push, fixture, screenshot } from './support.mjs';

const window = (name, state, area, tab) => ({ name, state, area, tab, panel: false });
const panel = (name, state) => ({ name, state, panel: true });

const SCREENS = [
  window('signed-out', 'signed-out'),
  window('register', 'register'),
  window('local-test', 'local-test'),
  window('onboarding', 'onboarding'),
  window('voice', 'signed-in'),
  window('recording', 'recording'),
  window('result', 'result'),
  window('demo', 'demo'),
  window('fixture', 'fixture'),
  window('try', 'signed-in', '单词随手记', '试一试'),
  window('lookup', 'panel-result', '单词随手记', '查词'),
  window('vocab', 'signed-in', '单词随手记', '生词本'),
  window('dictionary', 'signed-in', '单词随手记', '词典'),
  window('translate', 'signed-in', '单词随手记', '翻译'),
  window('account', 'update', '我的账号'),
  window('settings', 'signed-in', '设置'),
  panel('panel-result', 'panel-result'),
  panel('panel-choose', 'panel-choose'),
  panel('panel-permission', 'panel-permission'),
  panel('panel-loading', 'panel-loading'),
];

async function show(page, s) {
  if (s.panel) await page.setViewportSize({ width: 440, height: 483 });
  await openPage(page, { panel: s.panel });
  await push(page, fixture(s.state));
  if (s.area) await page.getByRole('navigation').getByRole('button', { name: s.area }).click();
  if (s.tab) await page.getByRole('tab', { name: s.tab }).click();
  await page.evaluate(() => document.fonts.ready);
}

for (const scale of [1, 2]) {
  test.describe(`at ${scale * 100} %`, () => {
    test.use({ deviceScaleFactor: scale });
    for (const s of SCREENS) {
      test(s.name, async ({ page }) => {
        await show(page, s);
        if (scale === 1) {
          const results = await new AxeBuilder({ page }).withTags(['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa']).analyze();
          const serious = results.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
            .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
          expect(serious).toEqual([]);
          const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
          expect(overflow).toBeLessThanOrEqual(0);
        }
        await screenshot(page, `${s.name}@${scale}x`);
      });
    }
  });
}

// Where the cards of a screen sit: each card's left edge and top, rounded.
const cardBoxes = (page) => page.locator('section:not([hidden]) > .card:not([hidden])').evaluateAll((cards) => cards.map((c) => {
  const r = c.getBoundingClientRect();
  return { x: Math.round(r.left), y: Math.round(r.top), width: Math.round(r.width) };
}));

for (const size of [{ width: 940, height: 680, columns: 1 }, { width: 1920, height: 1080, columns: 2 }]) {
  test(`layout at ${size.width}×${size.height}: the sidebar stays, cards take ${size.columns} column(s), text keeps its measure`, async ({ page }) => {
    await page.setViewportSize({ width: size.width, height: size.height });
    await openPage(page);
    await push(page, fixture('update'));
    for (const area of ['我的账号', '设置']) {
      await page.getByRole('navigation').getByRole('button', { name: area }).click();
      await page.evaluate(() => document.fonts.ready);
      const cards = await cardBoxes(page);
      expect(new Set(cards.map((c) => c.x)).size).toBe(size.columns);
      // Side by side means sharing a row: the first two cards start at the same height.
      if (size.columns === 2) expect(cards[1].y).toBe(cards[0].y);
      expect(Math.max(...cards.map((c) => c.x + c.width))).toBeLessThanOrEqual(180 + 32 + 1280);
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
      expect(overflow).toBeLessThanOrEqual(0);
      await screenshot(page, `layout-${area === '设置' ? 'settings' : 'account'}-${size.width}x${size.height}`);
    }
    // A single-column screen keeps the reading measure however wide the window.
    await page.getByRole('navigation').getByRole('button', { name: '言出法随' }).click();
    const voiceWidth = await page.locator('section[aria-labelledby="voice-title"]').evaluate((el) => el.getBoundingClientRect().width);
    expect(voiceWidth).toBeLessThanOrEqual(760);
    // Scrolled to the end of a long screen, the navigation is still at the top.
    await page.getByRole('navigation').getByRole('button', { name: '我的账号' }).click();
    await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
    expect(await page.evaluate(() => window.scrollY)).toBeGreaterThan(0);
    const navTop = await page.getByRole('navigation').evaluate((el) => el.getBoundingClientRect().top);
    expect(navTop).toBe(0);
    await expect(page.getByRole('navigation').getByRole('button', { name: '设置' })).toBeInViewport();
  });
}

test('keyboard: Tab reaches the navigation and the focus ring is visible', async ({ page }) => {
  await openPage(page);
  await push(page, fixture('signed-in'));
  await page.keyboard.press('Tab');
  const focused = page.locator(':focus');
  await expect(focused).toHaveText('言出法随');
  const outline = await focused.evaluate((el) => getComputedStyle(el).outlineStyle);
  expect(outline).not.toBe('none');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Enter');
  await expect(page.getByRole('heading', { name: '单词随手记' })).toBeVisible();
  // Arrow keys move between tabs.
  await page.getByRole('tab', { name: '试一试' }).focus();
  await page.keyboard.press('ArrowRight');
  await expect(page.getByRole('tab', { name: '查词' })).toBeFocused();
  await expect(page.getByRole('tab', { name: '查词' })).toHaveAttribute('aria-selected', 'true');
});

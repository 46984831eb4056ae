import { test, expect } from '@playwright/test';
import { openPage, push, fixture, screenshot } from './support.mjs';

test('smoke', async ({ page }) => {
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  await openPage(page);
  await push(page, fixture('signed-in'));
  await screenshot(page, 'smoke-voice');
  expect(errors).toEqual([]);
});

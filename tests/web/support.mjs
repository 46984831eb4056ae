// The fake bridge: serves the page from the source tree through page.route, records
// every "velmora-message" the page dispatches, and pushes state fixtures.
import { readFileSync } from 'node:fs';
import { dirname, join, normalize, extname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { expect } from '@playwright/test';

const here = dirname(fileURLToPath(import.meta.url));
export const WEB_ROOT = process.env.VELMORA_WEB_ROOT || join(here, '..', '..', 'web');
export const OUT = process.env.VELMORA_WEB_OUT || join(here, 'test-results');
export const ORIGIN = 'http://velmora.test';
// 14:05 on 16 December 2026 in Shanghai, the moment the fixtures are written for.
export const NOW = Date.UTC(2026, 11, 16, 6, 5, 0);

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png', '.svg': 'image/svg+xml' };

export function fixture(name, changes = {}) {
  const state = JSON.parse(readFileSync(join(here, 'fixtures', `${name}.json`), 'utf8'));
  return { ...state, ...changes };
}

// Opens the page (panel mode with `panel`), with the clock pinned to NOW.
export async function openPage(page, { panel = false, clock = true } = {}) {
  if (clock) await page.clock.install({ time: NOW });
  await page.addInitScript(() => {
    window.__sent = [];
    window.__readyBeforeReceive = null;
    document.addEventListener('velmora-message', (event) => {
      const body = JSON.parse(event.detail);
      if (body.action === 'ready') window.__readyBeforeReceive = typeof window.velmoraReceive === 'function' && typeof window.velmoraLevel === 'function' && typeof window.velmoraRecording === 'function';
      window.__sent.push(body);
    });
  });
  await page.route(`${ORIGIN}/**`, async (route) => {
    const url = new URL(route.request().url());
    const path = normalize(decodeURIComponent(url.pathname)).replace(/^\/+/, '') || 'index.html';
    if (path.startsWith('..')) return route.fulfill({ status: 404 });
    try {
      const body = readFileSync(join(WEB_ROOT, path));
      return route.fulfill({ status: 200, body, contentType: TYPES[extname(path)] || 'application/octet-stream' });
    } catch {
      return route.fulfill({ status: 404 });
    }
  });
  // Nothing from anywhere else: the page must not load remote resources.
  await page.route((url) => !url.href.startsWith(ORIGIN), (route) => route.abort());
  await page.goto(`${ORIGIN}/index.html${panel ? '?lookupPanel=1' : ''}`);
  await expect.poll(() => page.evaluate(() => window.__sent.some((m) => m.action === 'ready'))).toBe(true);
}

export async function push(page, state) {
  await page.evaluate((s) => window.velmoraReceive(s), state);
}

export async function sent(page) {
  // The panel's paint marks are timing only; the meter's and the recording view's reports
  // follow what is on screen (meterReports and recordingReports read them).
  const onScreen = ['levelMeter', 'recordingView'];
  return page.evaluate((skip) => window.__sent.filter((m) => m.action !== 'ready' && !skip.includes(m.action) && !(m.action === 'diag' && m.event === 'painted')), onScreen);
}

// Every "levelMeter" report's `shown` since the page opened, in order.
export async function meterReports(page) {
  return page.evaluate(() => window.__sent.filter((m) => m.action === 'levelMeter').map((m) => m.shown));
}

// Every "recordingView" report's `shown` since the page opened, in order.
export async function recordingReports(page) {
  return page.evaluate(() => window.__sent.filter((m) => m.action === 'recordingView').map((m) => m.shown));
}

export async function pushRecording(page, changes) {
  await page.evaluate((c) => window.velmoraRecording(c), changes);
}

export async function clearSent(page) {
  await page.evaluate(() => { window.__sent = []; });
}

// The bodies sent since the last clear, waiting briefly for the expected count.
export async function expectSent(page, bodies) {
  await expect.poll(() => sent(page)).toEqual(bodies);
}

export async function screenshot(page, name) {
  await page.screenshot({ path: join(OUT, 'screens', `${name}.png`), fullPage: true });
}

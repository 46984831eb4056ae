// Page tests in Debian's Chromium; no browser is downloaded.
import { defineConfig } from '@playwright/test';

const out = process.env.VELMORA_WEB_OUT || 'test-results';

export default defineConfig({
  testDir: '.',
  testMatch: /.*\.test\.mjs$/,
  outputDir: `${out}/results`,
  fullyParallel: true,
  workers: process.env.VELMORA_WEB_WORKERS ? Number(process.env.VELMORA_WEB_WORKERS) : 2,
  forbidOnly: true,
  retries: 0,
  timeout: 30_000,
  reporter: [['list'], ['json', { outputFile: `${out}/report.json` }]],
  use: {
    browserName: 'chromium',
    launchOptions: {
      executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
      args: ['--no-sandbox', '--font-render-hinting=none'],
    },
    headless: true,
    locale: 'zh-CN',
    timezoneId: 'Asia/Shanghai',
    viewport: { width: 940, height: 680 },
    colorScheme: 'light',
  },
});

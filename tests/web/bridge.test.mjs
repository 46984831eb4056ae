// The page's side of the bridge: entry points, message rules, tolerance of the state.
import { test, expect } from '@playwright/test';
import { openPage, push, fixture, sent, clearSent, expectSent, meterReports, recordingReports, pushRecording } from './support.mjs';

test.describe('entry points', () => {
  for (const panel of [false, true]) {
    test(`${panel ? 'panel' : 'window'}: both functions exist before the one "ready"`, async ({ page }) => {
      await openPage(page, { panel });
      expect(await page.evaluate(() => window.__readyBeforeReceive)).toBe(true);
      expect(await page.evaluate(() => window.__sent.filter((m) => m.action === 'ready').length)).toBe(1);
      // The page cannot replace them by accident.
      expect(await page.evaluate(() => { try { window.velmoraReceive = null; } catch { /* strict */ } return typeof window.velmoraReceive; })).toBe('function');
    });
  }

  test('a state that is no object, or lacks every key, shows the signed-out page without errors', async ({ page }) => {
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    await openPage(page);
    for (const value of [null, 7, 'text', [], {}]) await push(page, value);
    await expect(page.getByRole('button', { name: '获取验证码' })).toBeVisible();
    await push(page, { ...fixture('signed-in'), someFutureKey: { nested: true }, devices: 'not a list', user: { ...fixture('signed-in').user, cards: null } });
    await expect(page.getByRole('heading', { name: '言出法随' })).toBeVisible();
    expect(errors).toEqual([]);
  });

  test('a level is drawn only while recording', async ({ page }) => {
    await openPage(page);
    await push(page, fixture('recording'));
    await expect.poll(() => meterReports(page)).toEqual([true]);
    await page.evaluate(() => window.velmoraLevel(0.5));
    await expect(page.getByRole('meter', { name: '输入音量' })).toHaveAttribute('aria-valuenow', '50');
    await push(page, fixture('result'));
    await expect(page.getByRole('meter', { name: '输入音量' })).toHaveAttribute('aria-valuenow', '0');
    await page.evaluate(() => window.velmoraLevel(0.9));
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve())));
    await expect(page.getByRole('meter', { name: '输入音量' })).toHaveAttribute('aria-valuenow', '0');
  });

  // The application sends levels only while the page says a meter is on screen; levels
  // that arrive anyway while it is not are not drawn.
  test('the meter says when it comes on and leaves the screen, and draws only while on it', async ({ page }) => {
    await page.setViewportSize({ width: 940, height: 680 });
    await openPage(page);
    const meter = page.getByRole('meter', { name: '输入音量' });
    expect(await meterReports(page)).toEqual([]);
    await push(page, fixture('recording'));
    await expect.poll(() => meterReports(page)).toEqual([true]);
    await page.evaluate(() => window.velmoraLevel(0.5));
    await expect(meter).toHaveAttribute('aria-valuenow', '50');

    const steps = [
      ['another screen', () => page.getByRole('button', { name: '单词随手记' }).click(), () => page.getByRole('button', { name: '言出法随' }).click()],
      ['scrolled away', () => page.getByRole('list', { name: '我的词' }).scrollIntoViewIfNeeded(), () => meter.scrollIntoViewIfNeeded()],
      ['signed out', () => push(page, fixture('signed-out')), () => push(page, fixture('recording'))],
    ];
    let expected = [true];
    for (const [name, leave, back] of steps) {
      await leave();
      expected = [...expected, false];
      await expect.poll(() => meterReports(page), name).toEqual(expected);
      await page.evaluate(() => window.velmoraLevel(0.9));
      await back();
      expected = [...expected, true];
      await expect.poll(() => meterReports(page), name).toEqual(expected);
      await expect(meter, name).toHaveAttribute('aria-valuenow', '50');
    }
    await page.evaluate(() => window.velmoraLevel(0.25));
    await expect(meter).toHaveAttribute('aria-valuenow', '25');
  });
});

// While recording, the running text and the seconds arrive on their own, between whole
// states; the screen must show them exactly as a whole state with the same values would.
test.describe('the recording channel', () => {
  const voiceScreen = (page) => page.locator('section[aria-labelledby="voice-title"]');
  // A recording whose result box is shown (an insertion notice of the session before).
  const recording = fixture('recording', { insertionNotice: '这次的文字只留在剪贴板里。' });

  test('the running text and seconds show as a whole state with them would show them', async ({ page }) => {
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    await openPage(page);
    await push(page, recording);
    const status = page.getByRole('status').filter({ hasText: '正在录音' });
    await expect(status).toContainText('1 分 20 秒');
    const steps = [
      [{ original: '今天' }, { original: '今天', seconds: 80 }, '原话：今天', '1 分 20 秒'],
      [{ seconds: 81 }, { original: '今天', seconds: 81 }, '原话：今天', '1 分 21 秒'],
      [{ original: '今天下午三点', seconds: 82 }, { original: '今天下午三点', seconds: 82 }, '原话：今天下午三点', '1 分 22 秒'],
      [{ original: '' }, { original: '', seconds: 82 }, null, '1 分 22 秒'],
    ];
    let revision = recording.revision;
    for (const [changes, values, line, time] of steps) {
      await pushRecording(page, changes);
      if (line) await expect(page.getByText(line, { exact: true })).toBeVisible();
      else await expect(page.getByText(/^原话：/)).toBeHidden();
      await expect(status).toContainText(time);
      const byChannel = await voiceScreen(page).innerHTML();
      revision += 1;
      await push(page, { ...recording, revision, ...values });
      expect(await voiceScreen(page).innerHTML(), JSON.stringify(changes)).toBe(byChannel);
    }

    // The state after the recording shows its own text, whatever came before.
    await pushRecording(page, { original: '说到一半' });
    await push(page, fixture('result'));
    await expect(page.getByText('原话：嗯那个我们下周一上线新版本', { exact: true })).toBeVisible();
    await expect(page.getByText('原话：说到一半')).toHaveCount(0);
    expect(errors).toEqual([]);
  });

  test('outside a recording, before any state, or malformed, it changes nothing', async ({ page }) => {
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    await openPage(page);
    await pushRecording(page, { original: '太早了' });
    for (const state of [fixture('result'), recording]) {
      await push(page, state);
      const before = await voiceScreen(page).innerHTML();
      const values = state.voicePhase === 'recording'
        ? [null, 7, 'text', [], {}, { original: 5, seconds: 'x' }, { seconds: Number.NaN }]
        : [{ original: '别的' }, { seconds: 5 }];
      for (const value of values) await pushRecording(page, value);
      expect(await voiceScreen(page).innerHTML(), state.voicePhase).toBe(before);
    }
    await push(page, fixture('signed-out'));
    await pushRecording(page, { original: '已经退出' });
    await expect(page.getByText('原话：已经退出')).toHaveCount(0);
    expect(errors).toEqual([]);
    expect((await sent(page)).filter((m) => m.action === 'diag')).toEqual([]);
  });

  test('the dictation screen says when its recording views come on and leave the screen', async ({ page }) => {
    await page.setViewportSize({ width: 940, height: 680 });
    await openPage(page);
    expect(await recordingReports(page)).toEqual([]);
    await push(page, fixture('recording'));
    await expect.poll(() => recordingReports(page)).toEqual([true]);
    const steps = [
      ['another screen', () => page.getByRole('button', { name: '单词随手记' }).click(), () => page.getByRole('button', { name: '言出法随' }).click()],
      ['scrolled away', () => page.getByRole('list', { name: '我的词' }).scrollIntoViewIfNeeded(), () => page.getByRole('heading', { name: '言出法随' }).scrollIntoViewIfNeeded()],
      ['signed out', () => push(page, fixture('signed-out')), () => push(page, fixture('recording'))],
    ];
    let expected = [true];
    for (const [name, leave, back] of steps) {
      await leave();
      expected = [...expected, false];
      await expect.poll(() => recordingReports(page), name).toEqual(expected);
      await back();
      expected = [...expected, true];
      await expect.poll(() => recordingReports(page), name).toEqual(expected);
    }

    // A reloaded page, which the application takes as showing nothing, says it anew.
    await page.reload();
    await expect.poll(() => page.evaluate(() => window.__sent.some((m) => m.action === 'ready'))).toBe(true);
    await push(page, { ...fixture('recording'), original: '重新加载前说的' });
    await expect.poll(() => recordingReports(page)).toEqual([true]);
    await expect(page.getByText('原话：重新加载前说的')).toHaveCount(1);
  });

  test('the lookup panel shows nothing of a recording and never says so', async ({ page }) => {
    await openPage(page, { panel: true });
    await push(page, fixture('panel-result'));
    const before = await page.locator('#app').innerHTML();
    await pushRecording(page, { original: '面板' });
    expect(await page.locator('#app').innerHTML()).toBe(before);
    expect(await recordingReports(page)).toEqual([]);
  });
});

// The rules the host applies silently; the page refuses such a message itself.
test('message rules: names, types and limits counted in characters', async ({ page }) => {
  await openPage(page);
  const e = 'e\u0301'; // one character, two UTF-16 units, three UTF-8 bytes
  const cases = [
    ['copy', { text: 'a'.repeat(20000) }, 'ok'],
    ['copy', { text: 'a'.repeat(20001) }, 'tooLong'],
    ['translate', { text: e.repeat(3000) }, 'ok'],
    ['translate', { text: e.repeat(3001) }, 'tooLong'],
    ['dictSearch', { query: e.repeat(60) }, 'ok'],
    ['dictSearch', { query: `${e.repeat(59)}😀` }, 'ok'],
    ['dictSearch', { query: e.repeat(61) }, 'tooLong'],
    ['diag', { event: 'x'.repeat(40), target: 'y'.repeat(60) }, 'ok'],
    ['diag', { event: 'x'.repeat(41), target: 'y' }, 'tooLong'],
    ['lookup', { word: 'w'.repeat(100), sentence: 's'.repeat(2000) }, 'ok'],
    ['lookup', { word: 'w'.repeat(101), sentence: 's' }, 'tooLong'],
    ['lookup', { word: 'word' }, 'missing'],
    ['lookup', { word: 'word', sentence: 's', extra: 1 }, 'unknown'],
    ['practicePick', { id: 'p' }, 'ok'],
    ['practicePick', { id: 'p', word: '', sentence: 's', index: 0 }, 'empty'],
    ['practicePick', { id: 'p', word: 'w', sentence: 's', index: 1.5 }, 'type'],
    ['lookupSize', { height: 320.5 }, 'ok'],
    ['lookupSize', { height: Number.NaN }, 'type'],
    ['dictAdd', { index: 2 }, 'ok'],
    ['dictAdd', { index: 3 }, 'range'],
    ['dictAdd', { index: -1 }, 'range'],
    ['shortcutSet', { target: 'voice', code: 'F8', control: true }, 'ok'],
    ['shortcutSet', { target: 'menu', code: 'F8' }, 'value'],
    ['shortcutSet', { target: 'voice', code: 'K'.repeat(21) }, 'tooLong'],
    ['shortcutSet', { target: 'voice', code: 'KeyA', command: 1 }, 'type'],
    ['loginMode', { mode: 'register', keep: true }, 'ok'],
    ['loginMode', { mode: 'signup' }, 'value'],
    ['vocabMastered', { id: 'v', mastered: 'yes' }, 'type'],
    ['revokeDevice', { id: 'd'.repeat(128) }, 'ok'],
    ['revokeDevice', { id: 'd'.repeat(129) }, 'tooLong'],
    ['preferences', { prefs: {}, words: Array.from({ length: 200 }, (_, i) => ({ id: i, text: 't', kind: '其他' })) }, 'ok'],
    ['preferences', { prefs: {}, words: Array.from({ length: 201 }, (_, i) => ({ id: i, text: 't', kind: '其他' })) }, 'tooLong'],
    ['preferences', { prefs: {}, words: [{ id: 1 }, 'text'] }, 'type'],
    ['preferences', { prefs: [] }, 'type'],
    ['noSuchAction', {}, 'unknown'],
    // A lone surrogate anywhere: the host's JSON parser would drop the whole message.
    ['copy', { text: 'a\uD800b' }, 'malformed'],
    ['copy', { text: 'a\uDC00' }, 'malformed'],
    ['copy', { text: '\uDC00\uD800' }, 'malformed'],
    ['copy', { text: '😀 \uD83D\uDE00' }, 'ok'],
    ['preferences', { prefs: { 'voice-mode': 'x\uDBFF' } }, 'malformed'],
    ['preferences', { prefs: { ['k\uD800']: 1 } }, 'malformed'],
    ['preferences', { prefs: {}, words: [{ id: 1, text: '\uDFFF', kind: '其他' }] }, 'malformed'],
  ];
  const verdicts = await page.evaluate(async (list) => {
    const { checkMessage } = await import('/js/bridge.js');
    return list.map(([action, args]) => { const v = checkMessage(action, args); return v.ok ? 'ok' : v.reason; });
  }, cases);
  expect(verdicts).toEqual(cases.map((c) => c[2]));
});

test('message rules: the whole body is at most 32768 bytes of compact JSON', async ({ page }) => {
  await openPage(page);
  const verdicts = await page.evaluate(async () => {
    const { checkMessage } = await import('/js/bridge.js');
    const body = (n) => ({ category: 'other', description: 'a'.repeat(n) });
    const overhead = JSON.stringify({ action: 'feedback', ...body(0) }).length;
    const reason = (args) => { const v = checkMessage('feedback', args); return v.ok ? 'ok' : v.reason; };
    return [
      reason(body(32768 - overhead)),
      reason(body(32769 - overhead)),
      // 20000 characters that fit the character limit of "copy" but not the byte limit.
      (() => { const v = checkMessage('copy', { text: 'e\u0301'.repeat(20000) }); return v.ok ? 'ok' : v.reason; })(),
    ];
  });
  expect(verdicts).toEqual(['ok', 'size', 'size']);
});

test('an over-long entry is refused with a notice and nothing is sent', async ({ page }) => {
  await openPage(page);
  await push(page, fixture('signed-in'));
  await clearSent(page);
  const box = page.getByRole('textbox', { name: '试写区' });
  await box.fill('a'.repeat(20001));
  await page.getByRole('button', { name: '复制试写区' }).click();
  await expect(page.getByText('内容太长：最多 20000 个字。')).toBeVisible();
  expect(await sent(page)).toEqual([]);

  await page.getByRole('button', { name: '单词随手记' }).click();
  await page.getByRole('tab', { name: '词典' }).click();
  const query = page.getByRole('searchbox', { name: '查词典' });
  await query.fill('e\u0301'.repeat(61));
  await query.press('Enter');
  await expect(page.getByText('内容太长：最多 60 个字。')).toBeVisible();
  expect(await sent(page)).toEqual([]);
  await query.fill('e\u0301'.repeat(60));
  await query.press('Enter');
  await expectSent(page, [{ action: 'dictSearch', query: 'e\u0301'.repeat(60) }]);
});

test('the last vocabulary is kept until a push carries another, and dropped with the account', async ({ page }) => {
  await openPage(page);
  await push(page, fixture('signed-in'));
  await page.getByRole('button', { name: '单词随手记' }).click();
  await page.getByRole('tab', { name: '生词本' }).click();
  const list = page.getByRole('list', { name: '生词' });
  await expect(list.getByRole('listitem').filter({ hasText: 'curiosity' }).first()).toBeVisible();
  const { vocabulary, ...withoutList } = fixture('signed-in', { revision: 4 });
  await push(page, withoutList);
  await expect(list.locator(':scope > li')).toHaveCount(vocabulary.length);
  await push(page, { ...withoutList, revision: 5, vocabulary: [vocabulary[1]] });
  await expect(list.locator(':scope > li')).toHaveCount(1);
  // Another account (a new sessionID) without a list: the old words go.
  await push(page, { ...withoutList, revision: 6, sessionID: 'B0000000-0000-4000-8000-000000000002' });
  await page.getByRole('button', { name: '单词随手记' }).click();
  await page.getByRole('tab', { name: '生词本' }).click();
  await expect(list.locator(':scope > li')).toHaveCount(0);
  await expect(page.getByText('还没有生词，按取词快捷键试一试')).toBeVisible();
});

test('characters are counted alike with and without Intl.Segmenter', async ({ page }) => {
  await openPage(page);
  const texts = ['abc', 'e\u0301e\u0301', '汉字', '😀😀', '👩‍👩‍👧 family', '🇨🇳🇯🇵', '👍🏽!', 'x\u0308\u0301y'];
  const counts = await page.evaluate(async (list) => {
    const { graphemeCount, fallbackGraphemeCount } = await import('/js/text.js');
    return list.map((t) => [graphemeCount(t), fallbackGraphemeCount(t)]);
  }, texts);
  expect(counts.map(([, fallback]) => fallback)).toEqual(counts.map(([segmenter]) => segmenter));
  expect(counts.map(([segmenter]) => segmenter)).toEqual([3, 2, 2, 2, 8, 2, 2, 2]);
});

test('a count against a limit stops one past it', async ({ page }) => {
  await openPage(page);
  const counts = await page.evaluate(async () => {
    const { graphemeCount, fallbackGraphemeCount } = await import('/js/text.js');
    const text = 'e\u0301'.repeat(80000);
    return [graphemeCount(text, 61), fallbackGraphemeCount(text, 61), graphemeCount('ab', 61), fallbackGraphemeCount('ab', 61)];
  });
  expect(counts).toEqual([61, 61, 2, 2]);
});

// 言出法随: dictation, practice box, shortcut recorder and settings of dictation.
import { test, expect } from '@playwright/test';
import { openPage, push, fixture, clearSent, expectSent, sent } from './support.mjs';

test.beforeEach(async ({ page }) => {
  await openPage(page);
});

test('the phase in words, the time and the buttons that fit it', async ({ page }) => {
  await push(page, fixture('recording'));
  await expect(page.getByRole('status').filter({ hasText: '正在录音' })).toContainText('1 分 20 秒');
  await clearSent(page);
  await page.getByRole('button', { name: '说完了' }).click();
  await page.getByRole('button', { name: '取消' }).click();
  await expectSent(page, [{ action: 'finishVoice' }, { action: 'cancelVoice' }]);
  await expect(page.getByRole('button', { name: '开始说话' })).toBeHidden();

  await push(page, fixture('signed-in', { revision: 9, voicePhase: 'failed', voiceNotice: '没有听到声音。', startNotice: '' }));
  await expect(page.getByRole('status').filter({ hasText: '出错了' })).toBeVisible();
  await expect(page.getByText('没有听到声音。')).toBeVisible();
  await clearSent(page);
  await page.getByRole('button', { name: '再试一次' }).focus();
  await page.keyboard.press('Enter');
  await page.getByRole('button', { name: '开始说话' }).click();
  await expectSent(page, [{ action: 'retryVoice' }, { action: 'startVoice' }]);
});

test('a refused start says why', async ({ page }) => {
  await push(page, fixture('signed-in', { startNotice: '转写额度用完了，刷新后可以继续。' }));
  await expect(page.getByText('错误：转写额度用完了，刷新后可以继续。')).toBeVisible();
});

test('the result with its original words, copy and insertion state', async ({ page }) => {
  await push(page, fixture('result'));
  await expect(page.getByText('我们下周一上线新版本。', { exact: true })).toBeVisible();
  await expect(page.getByText('原话：嗯那个我们下周一上线新版本')).toBeVisible();
  await expect(page.getByText('写入状态：确认写入')).toBeVisible();
  await clearSent(page);
  await page.getByRole('button', { name: '复制结果' }).click();
  await expectSent(page, [{ action: 'copy', text: '我们下周一上线新版本。' }]);
});

test('a dictated text for the practice box is inserted once per id, at the caret', async ({ page }) => {
  await push(page, fixture('signed-in'));
  const box = page.getByRole('textbox', { name: '试写区' });
  await box.fill('开头结尾');
  await box.evaluate((el) => el.setSelectionRange(2, 2));
  const insert = { id: 'I-1', text: '中间' };
  await push(page, fixture('signed-in', { revision: 10, insertOwn: insert }));
  await push(page, fixture('signed-in', { revision: 11, insertOwn: insert }));
  await expect(box).toHaveValue('开头中间结尾');
  expect(await box.evaluate((el) => el.selectionStart)).toBe(4);
  await push(page, fixture('signed-in', { revision: 12, insertOwn: { id: 'I-2', text: '！' } }));
  await expect(box).toHaveValue('开头中间！结尾');
});

test('typing in the practice box survives pushes', async ({ page }) => {
  await push(page, fixture('recording'));
  const box = page.getByRole('textbox', { name: '试写区' });
  await box.click();
  await page.keyboard.type('我在打字');
  await box.evaluate((el) => el.setSelectionRange(1, 3));
  for (let r = 20; r < 25; r += 1) await push(page, fixture('recording', { revision: r, seconds: r }));
  expect(await box.evaluate((el) => [el.value, el.selectionStart, el.selectionEnd, document.activeElement === el])).toEqual(['我在打字', 1, 3, true]);
});

test('demo mode refuses the start and offers the fixed samples', async ({ page }) => {
  await push(page, fixture('demo'));
  await expect(page.getByText('开发模拟请在试写区使用固定样例', { exact: false }).first()).toBeVisible();
  await expect(page.getByRole('button', { name: '开始说话' })).toBeDisabled();
  await page.getByRole('button', { name: '样例 1' }).click();
  await expect(page.getByRole('textbox', { name: '试写区' })).toHaveValue('今天下午三点在二号会议室开周会，请大家带上本周的进展。');
  await push(page, fixture('fixture'));
  await expect(page.getByText('开发夹具会话：连接本机的测试服务，麦克风不录音，文字不会写入其他软件。')).toBeVisible();
  await expect(page.getByRole('button', { name: '开始说话' })).toBeEnabled();
});

test('switches send only their own setting', async ({ page }) => {
  await push(page, fixture('signed-in'));
  await clearSent(page);
  await page.getByRole('switch', { name: '说完自动写入原来的输入框' }).click();
  await page.getByRole('switch', { name: '智能整理' }).press('Space');
  await expectSent(page, [
    { action: 'preferences', prefs: { paste: false } },
    { action: 'preferences', prefs: { polish: false } },
  ]);
  // The state, not the click, decides what the switch shows.
  await push(page, fixture('signed-in', { revision: 30 }));
  await expect(page.getByRole('switch', { name: '智能整理' })).toBeChecked();
  await push(page, fixture('recording', { revision: 31 }));
  await expect(page.getByRole('switch', { name: '智能整理' })).toBeDisabled();
});

test('own words: the whole list goes with every change', async ({ page }) => {
  await push(page, fixture('signed-in'));
  await clearSent(page);
  await page.getByLabel('词', { exact: true }).fill('  向量库 ');
  await page.getByLabel('词的类别').selectOption('专业词');
  await page.getByRole('button', { name: '添加' }).click();
  await page.getByRole('button', { name: '删除“墨川”' }).click();
  const bodies = await sent(page);
  expect(bodies.map((b) => b.words.map((w) => [w.text, w.kind]))).toEqual([
    [['墨川', '产品名'], ['张晓明', '人名'], ['向量库', '专业词']],
    [['张晓明', '人名']],
  ]);
  expect(bodies[0].prefs).toEqual({});
  expect(bodies[0].words[2].id).toMatch(/^[0-9A-F-]{36}$/);
  expect(bodies[0].words[0].id).toBe('w-1');
});

test('own words: limits are told, not sent', async ({ page }) => {
  const words = Array.from({ length: 200 }, (_, i) => ({ id: `w${i}`, text: `词${i}`, kind: '其他' }));
  await push(page, { ...fixture('signed-in'), words });
  await clearSent(page);
  const cases = [['新词', '最多 200 个词，请先删掉一些。'], ['a'.repeat(41), '一个词最多 40 个字。'], ['   ', '请先填写词。']];
  for (const [text, message] of cases) {
    await page.getByLabel('词', { exact: true }).fill(text);
    await page.getByLabel('词', { exact: true }).press('Enter');
    await expect(page.getByText(`错误：${message}`)).toBeVisible();
  }
  expect(await sent(page)).toEqual([]);
});

// The desktop's keys in the application's terms: Ctrl is command, Alt option, Super control.
test.describe('shortcut recorder', () => {
  const cases = [
    { name: 'Ctrl+Alt+D', down: [{ code: 'ControlLeft', key: 'Control', ctrlKey: true }, { code: 'AltLeft', key: 'Alt', ctrlKey: true, altKey: true }, { code: 'KeyD', key: 'd', ctrlKey: true, altKey: true }],
      body: { code: 'KeyD', control: false, option: true, shift: false, command: true, modifierOnly: false } },
    { name: 'Super+Shift+F8', down: [{ code: 'F8', key: 'F8', metaKey: true, shiftKey: true }],
      body: { code: 'F8', control: true, option: false, shift: true, command: false, modifierOnly: false } },
    { name: 'AltGr+Space', down: [{ code: 'Space', key: ' ', modifiers: ['AltGraph'] }],
      body: { code: 'Space', control: false, option: true, shift: false, command: false, modifierOnly: false } },
    { name: 'F13 alone', down: [{ code: 'F13', key: 'F13' }],
      body: { code: 'F13', control: false, option: false, shift: false, command: false, modifierOnly: false } },
    { name: 'right Ctrl alone', down: [{ code: 'ControlRight', key: 'Control', ctrlKey: true }], up: [{ code: 'ControlRight', key: 'Control' }],
      body: { code: 'MetaRight', control: false, option: false, shift: false, command: false, modifierOnly: true } },
    { name: 'left Ctrl alone', down: [{ code: 'ControlLeft', key: 'Control', ctrlKey: true }], up: [{ code: 'ControlLeft', key: 'Control' }],
      body: { code: 'MetaLeft', control: false, option: false, shift: false, command: false, modifierOnly: true } },
    { name: 'right Alt alone', down: [{ code: 'AltRight', key: 'Alt', altKey: true }], up: [{ code: 'AltRight', key: 'Alt' }],
      body: { code: 'AltRight', control: false, option: false, shift: false, command: false, modifierOnly: true } },
    { name: 'AltGr alone', down: [{ code: 'AltRight', key: 'AltGraph', modifiers: ['AltGraph'] }], up: [{ code: 'AltRight', key: 'AltGraph' }],
      body: { code: 'AltRight', control: false, option: false, shift: false, command: false, modifierOnly: true } },
    { name: 'left Super alone', down: [{ code: 'MetaLeft', key: 'Meta', metaKey: true }], up: [{ code: 'MetaLeft', key: 'Meta' }],
      body: { code: 'ControlLeft', control: false, option: false, shift: false, command: false, modifierOnly: true } },
    { name: 'right Shift alone (the application refuses it with its own message)', down: [{ code: 'ShiftRight', key: 'Shift', shiftKey: true }], up: [{ code: 'ShiftRight', key: 'Shift' }],
      body: { code: 'ShiftRight', control: false, option: false, shift: false, command: false, modifierOnly: true } },
    { name: 'Ctrl and Alt released without a key', down: [{ code: 'ControlLeft', key: 'Control', ctrlKey: true }, { code: 'AltLeft', key: 'Alt', ctrlKey: true, altKey: true }],
      up: [{ code: 'AltLeft', key: 'Alt', ctrlKey: true }, { code: 'ControlLeft', key: 'Control' }], body: null },
  ];
  test('key events become "shortcutSet" bodies', async ({ page }) => {
    await push(page, fixture('signed-in'));
    const recorder = page.getByRole('group', { name: '语音快捷键' }).locator('button.recorder');
    for (const c of cases) {
      await clearSent(page);
      await recorder.click();
      await expect(recorder, c.name).toHaveAttribute('aria-pressed', 'true');
      await recorder.evaluate((el, { down, up }) => {
        const fire = (type, init) => {
          const event = new KeyboardEvent(type, { bubbles: true, cancelable: true, ...init });
          const held = new Set(init.modifiers || []);
          Object.defineProperty(event, 'getModifierState', { value: (name) => held.has(name) });
          el.dispatchEvent(event);
        };
        for (const init of down) fire('keydown', init);
        for (const init of up || []) fire('keyup', init);
      }, { down: c.down, up: c.up });
      expect(await sent(page), c.name).toEqual(c.body ? [{ action: 'shortcutSet', target: 'voice', ...c.body }] : []);
      if (!c.body) await page.keyboard.press('Escape');
      await expect(recorder, c.name).toHaveAttribute('aria-pressed', 'false');
    }
  });

  test('Escape stops listening; the tokens and message come from the state', async ({ page }) => {
    await push(page, fixture('signed-in'));
    await clearSent(page);
    const group = page.getByRole('group', { name: '语音快捷键' });
    const recorder = group.locator('button.recorder');
    await recorder.click();
    await expect(recorder).toHaveText('请按下新的快捷键…');
    await page.keyboard.press('Escape');
    await expect(recorder).toHaveAttribute('aria-pressed', 'false');
    await expect(recorder).toHaveText('录制新快捷键');
    await group.getByRole('button', { name: '恢复默认' }).click();
    await expectSent(page, [{ action: 'shortcutReset', target: 'voice' }]);
    await push(page, fixture('signed-in', {
      revision: 40, voiceShortcut: { keys: ['Ctrl', 'Alt', 'D'], enabled: false },
      shortcutMessages: { voice: { ok: false, text: '这个组合被别的程序占用了。', id: 'msg-voice-2' } },
    }));
    await expect(group.locator('kbd')).toHaveText(['Ctrl', 'Alt', 'D']);
    await expect(group.getByText('未生效')).toBeVisible();
    await expect(group.getByText('未能设置：这个组合被别的程序占用了。')).toBeVisible();
  });
});

test('another account (a new sessionID) starts with empty forms', async ({ page }) => {
  await push(page, fixture('signed-in'));
  await page.getByRole('textbox', { name: '试写区' }).fill('上一个账号写的');
  await page.getByRole('navigation').getByRole('button', { name: '我的账号' }).click();
  await page.getByLabel('内容').fill('上一个账号的反馈草稿');
  await push(page, fixture('signed-in', { revision: 70, sessionID: 'D0000000-0000-4000-8000-000000000004' }));
  await expect(page.getByRole('heading', { name: '言出法随' })).toBeVisible();
  await expect(page.getByRole('textbox', { name: '试写区' })).toHaveValue('');
  await expect(page.getByLabel('内容')).toHaveValue('');
});

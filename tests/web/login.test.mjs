// Sign-in and registration.
import { test, expect } from '@playwright/test';
import { openPage, push, fixture, clearSent, expectSent, NOW } from './support.mjs';

test.describe('signed out', () => {
  test.beforeEach(async ({ page }) => {
    await openPage(page);
    await push(page, fixture('signed-out'));
    await clearSent(page);
  });

  test('shows the form and the notice from the state', async ({ page }) => {
    await expect(page.getByRole('heading', { name: '登录墨川 随心落笔' })).toBeVisible();
    await expect(page.getByRole('status').filter({ hasText: fixture('signed-out').loginNotice })).toBeVisible();
    await expect(page.getByRole('navigation')).toBeHidden();
    expect(await page.title()).toBe('墨川 随心落笔');
  });

  test('requesting a code and signing in by mouse send the typed values', async ({ page }) => {
    await page.getByLabel('手机号').fill('13800138000');
    await page.getByRole('button', { name: '获取验证码' }).click();
    await page.getByLabel('验证码', { exact: true }).fill('123456');
    await page.getByRole('button', { name: '验证并登录' }).click();
    await expectSent(page, [
      { action: 'requestCode', phone: '13800138000', mode: 'login' },
      { action: 'login', phone: '13800138000', code: '123456', mode: 'login' },
    ]);
    // Busy until the login's own push moves loginSeq.
    await expect(page.getByRole('button', { name: '正在登录…' })).toBeDisabled();
    await push(page, fixture('signed-out', { revision: 2, loginSeq: 1, loginNotice: '验证码不对，请检查后重新填写。', loginNoticeIsError: true }));
    await expect(page.getByRole('button', { name: '验证并登录' })).toBeEnabled();
    await expect(page.getByText('错误：验证码不对，请检查后重新填写。')).toBeVisible();
  });

  test('Enter in the code field signs in by keyboard', async ({ page }) => {
    await page.getByLabel('手机号').focus();
    await page.keyboard.type('13800138000');
    await page.keyboard.press('Tab');
    await page.keyboard.type('654321');
    await page.keyboard.press('Enter');
    await expectSent(page, [{ action: 'login', phone: '13800138000', code: '654321', mode: 'login' }]);
  });

  test('empty fields are named instead of sent', async ({ page }) => {
    await page.getByRole('button', { name: '验证并登录' }).click();
    await expect(page.getByText('错误：请先填写手机号。')).toBeVisible();
    await expect(page.getByLabel('手机号')).toBeFocused();
    await expectSent(page, []);
  });

  test('registration sends the invite code and the heard-from choice', async ({ page }) => {
    await page.getByRole('button', { name: '注册' }).click();
    await expectSent(page, [{ action: 'loginMode', mode: 'register' }]);
    await clearSent(page);
    await expect(page.getByText('新账号可免费试用 7 天；填写邀请码再多 3 天。')).toBeVisible();
    const heard = page.getByLabel('从哪里知道墨川');
    await expect(heard.locator('option')).toHaveText(['请选择（可不选）', '小红书', '即刻', '知乎', '哔哩哔哩', 'V2EX', '少数派', '朋友推荐', '其他']);
    await page.getByLabel('手机号').fill('13900139000');
    await page.getByLabel('邀请码').fill('ab-12 cd');
    await heard.selectOption('zhihu');
    await page.getByRole('button', { name: '获取验证码' }).click();
    await page.getByLabel('验证码', { exact: true }).fill('111222');
    await page.getByRole('button', { name: '验证并注册' }).click();
    await expectSent(page, [
      { action: 'requestCode', phone: '13900139000', mode: 'register', inviteCode: 'ab-12 cd', heardFrom: 'zhihu' },
      { action: 'login', phone: '13900139000', code: '111222', mode: 'register', inviteCode: 'ab-12 cd', heardFrom: 'zhihu' },
    ]);
  });

  test('typing survives a push: value, caret and selection', async ({ page }) => {
    const phone = page.getByLabel('手机号');
    await phone.fill('1380013');
    await phone.evaluate((el) => el.setSelectionRange(3, 5));
    await push(page, fixture('signed-out', { revision: 2, loginNotice: '正在检查登录服务…' }));
    await push(page, fixture('signed-out', { revision: 3 }));
    expect(await phone.evaluate((el) => [el.value, el.selectionStart, el.selectionEnd, document.activeElement === el])).toEqual(['1380013', 3, 5, true]);
  });
});

test('the resend countdown follows smsRetryAt and ends by itself', async ({ page }) => {
  await openPage(page);
  const at = NOW + 10_000;
  await page.clock.pauseAt(at);
  await push(page, fixture('register', { smsRetryAt: at + 42_300 }));
  await expect(page.getByRole('button', { name: '重新获取（43 秒）' })).toBeDisabled();
  await page.clock.runFor(300);
  await expect(page.getByRole('button', { name: '重新获取（42 秒）' })).toBeVisible();
  await page.clock.runFor(41_999);
  await expect(page.getByRole('button', { name: '重新获取（1 秒）' })).toBeDisabled();
  await page.clock.runFor(1);
  await expect(page.getByRole('button', { name: '获取验证码' })).toBeEnabled();
});

test('the state decides the form: intent, suggestion and invite outcome', async ({ page }) => {
  await openPage(page);
  await push(page, fixture('register', { smsRetryAt: 0 }));
  await expect(page.getByRole('button', { name: '注册', exact: true })).toHaveAttribute('aria-pressed', 'true');
  await expect(page.getByLabel('邀请码')).toBeVisible();
  await push(page, fixture('signed-out', { revision: 5, loginSuggest: 'register', loginNotice: '这个手机号还没有注册。', loginNoticeIsError: true }));
  await expect(page.getByLabel('邀请码')).toBeHidden();
  await clearSent(page);
  await page.getByRole('button', { name: '改为注册' }).click();
  await expectSent(page, [{ action: 'loginMode', mode: 'register', keep: true }]);
  await expect(page.getByLabel('邀请码')).toBeVisible();
  await push(page, fixture('signed-out', { revision: 6, loginIntent: 'register', inviteOutcome: { id: 'io-1', state: 'rejected', reason: 'INVITE_CODE_INVALID' } }));
  await expect(page.getByText('错误：邀请码没有生效（INVITE_CODE_INVALID）。')).toBeVisible();
});

test('why the user was signed out shows on the sign-in card, and goes with it', async ({ page }) => {
  await openPage(page);
  const line = page.locator('#account-line');
  for (const text of ['登录已失效，请重新登录。', '暂时连不上墨川服务，连上后会自动恢复登录。', '账号已注销。']) {
    await push(page, fixture('signed-out', { accountNotice: text }));
    await expect(line).toHaveText(text);
    await expect(line).toHaveAttribute('aria-live', 'polite');
  }
  await push(page, fixture('signed-out', { accountNotice: '' }));
  await expect(line).toBeHidden();
});

test('demo and local-test builds say so on the sign-in page', async ({ page }) => {
  await openPage(page);
  await push(page, fixture('signed-out', { demo: true }));
  await expect(page.getByText('演示模式：登录提示里会给出固定验证码，不会发送短信。')).toBeVisible();
  await push(page, fixture('local-test'));
  await expect(page.getByRole('heading', { name: '登录墨川本地测试版' })).toBeVisible();
  await expect(page.getByText('演示模式：登录提示里会给出固定验证码，不会发送短信。')).toBeHidden();
});

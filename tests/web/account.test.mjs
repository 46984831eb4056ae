// 我的账号, 设置 and 入门.
import { test, expect } from '@playwright/test';
import { openPage, push, fixture, clearSent, expectSent, sent } from './support.mjs';

async function openArea(page, state, name) {
  await push(page, state);
  await page.getByRole('navigation').getByRole('button', { name }).click();
}

test.beforeEach(async ({ page }) => {
  await openPage(page);
});

test('the account from the state: quota as numbers and bars, trial, cards before and after, referral', async ({ page }) => {
  await openArea(page, fixture('signed-in'), '我的账号');
  await expect(page.getByText('剩余 18650 字')).toBeVisible();
  await expect(page.getByText('剩余 41 次')).toBeVisible();
  await expect(page.getByText('本期免费 200 次，已用 159 次')).toBeVisible();
  await expect(page.getByText('额度将在 2027 年 1 月 1 日 00:00 刷新')).toBeVisible();
  await expect(page.getByText('试用中，12 月 20 日 10:00 结束（含邀请奖励 3 天）')).toBeVisible();
  await expect(page.getByText('使用前后：语音 120 → 20000 字，查词 3 → 200 次')).toBeVisible();
  await expect(page.getByText('已邀请 3 人，已奖励 2 次，待奖励 1 次')).toBeVisible();
  await expect(page.getByText('墨川 随心落笔 1.4.0')).toBeVisible();
  await clearSent(page);
  await page.getByRole('button', { name: '复制邀请码' }).click();
  await page.getByRole('button', { name: '使用一张重置卡' }).click();
  await page.getByRole('button', { name: '刷新' }).click();
  await expectSent(page, [{ action: 'copy', text: 'MOCHUAN1' }, { action: 'useResetCard' }, { action: 'refresh' }]);
  await expect(page.getByRole('button', { name: '正在刷新…' })).toBeDisabled();
  await push(page, fixture('signed-in', { revision: 10, cardBusy: true }));
  await expect(page.getByRole('button', { name: '正在使用…' })).toBeDisabled();
  await expect(page.getByRole('button', { name: '刷新' })).toBeEnabled();
  await push(page, fixture('signed-in', { revision: 11, cardNotice: '现在还在试用期，重置卡要等试用结束后才能用。', cardNoticeIsError: true }));
  await expect(page.getByText('错误：现在还在试用期，重置卡要等试用结束后才能用。')).toBeVisible();
});

test('a reset card names its source in Chinese, and a source it does not know neutrally', async ({ page }) => {
  const state = fixture('signed-in');
  const [card] = state.user.cards;
  const sources = [['signup', '注册赠送'], ['referral', '邀请奖励'], ['campaign', '活动赠送'], ['anniversary', '重置卡'], ['toString', '重置卡']];
  state.user = { ...state.user, cards: sources.map(([source], i) => ({ ...card, id: `card-${i}`, source })) };
  await openArea(page, state, '我的账号');
  const titles = page.locator('.cards strong');
  await expect(titles).toHaveText(sources.map(([, label]) => label));
  await expect(page.getByText('anniversary')).toHaveCount(0);
});

test('a state without trial, cards or referral', async ({ page }) => {
  const state = fixture('signed-in');
  state.user = { ...state.user, trialActive: false, trialEndsAt: null, inviteBonusDays: 0, cardsUnused: 0, cardsNextExpiresAt: null, referral: null, cards: [] };
  await openArea(page, state, '我的账号');
  await expect(page.getByText('未使用的重置卡：0 张')).toBeVisible();
  await expect(page.getByRole('button', { name: '使用一张重置卡' })).toBeDisabled();
  await expect(page.getByRole('heading', { name: '邀请朋友' })).toBeHidden();
});

test('devices: this one is marked, another is removed after one confirmation', async ({ page }) => {
  await openArea(page, fixture('signed-in'), '我的账号');
  const list = page.getByRole('list', { name: '已登录的电脑' });
  await expect(list.getByText('本机')).toBeVisible();
  await expect(list.getByRole('button', { name: '移除 我的 ThinkPad' })).toHaveCount(0);
  await clearSent(page);
  await list.getByRole('button', { name: '移除 办公室台式机' }).click();
  await expect(list.getByText('“办公室台式机”会退出登录，下次使用要重新登录。')).toBeVisible();
  await page.keyboard.press('Enter');
  await expectSent(page, [{ action: 'revokeDevice', id: 'device-office' }]);
});

test('sign-out and deletion ask once, in place', async ({ page }) => {
  await openArea(page, fixture('signed-in'), '我的账号');
  await clearSent(page);
  await page.getByRole('button', { name: '退出登录' }).click();
  await page.getByRole('button', { name: '取消' }).click();
  await expect(page.getByRole('button', { name: '退出登录' })).toBeFocused();
  await page.getByRole('button', { name: '注销账号' }).click();
  await expect(page.getByText('注销后账号、剩余额度和重置卡都会删除，无法恢复。')).toBeVisible();
  await page.getByRole('button', { name: '确认注销' }).click();
  await page.getByRole('button', { name: '退出登录' }).click();
  await page.getByRole('button', { name: '确认退出' }).click();
  await expectSent(page, [{ action: 'deleteAccount' }, { action: 'logout' }]);
  await push(page, fixture('signed-out', { revision: 20, sessionID: 'C0000000-0000-4000-8000-000000000003', accountDeletion: 'deleted' }));
  await expect(page.getByText('账号已注销。')).toBeVisible();
  await expect(page.getByRole('button', { name: '获取验证码' })).toBeVisible();
});

test('feedback: length checked here, outcome from the state once', async ({ page }) => {
  await openArea(page, fixture('signed-in'), '我的账号');
  await clearSent(page);
  const text = page.getByLabel('内容');
  await text.fill('  太短了  ');
  await page.getByRole('button', { name: '发送反馈' }).click();
  await expect(page.getByText('错误：反馈内容需要 5 到 500 个字。')).toBeVisible();
  expect(await sent(page)).toEqual([]);
  await page.getByLabel('类别', { exact: true }).selectOption('paste');
  await text.fill('  粘贴到终端里没有反应  ');
  await page.getByRole('button', { name: '发送反馈' }).click();
  await expectSent(page, [{ action: 'feedback', category: 'paste', description: '粘贴到终端里没有反应' }]);
  await expect(page.getByRole('button', { name: '发送反馈' })).toBeDisabled();
  await push(page, fixture('signed-in', { revision: 30, feedbackResult: 'failed' }));
  await expect(page.getByText('错误：反馈没有发送成功，请检查内容后再试。')).toBeVisible();
  await expect(text).toHaveValue('  粘贴到终端里没有反应  ');
  await page.getByRole('button', { name: '发送反馈' }).click();
  await push(page, fixture('signed-in', { revision: 31, feedbackResult: 'sent' }));
  await expect(page.getByText('反馈已发送，谢谢！')).toBeVisible();
  await expect(text).toHaveValue('');
});

test('an update offer can be installed', async ({ page }) => {
  await openArea(page, fixture('update'), '我的账号');
  await expect(page.getByRole('heading', { name: '新版本 1.5.0 可以安装' })).toBeVisible();
  await clearSent(page);
  await page.getByRole('button', { name: '安装新版本' }).click();
  await expectSent(page, [{ action: 'installUpdate' }]);
  await push(page, fixture('signed-in', { revision: 40, update: { version: '1.5.0', notice: '安装包校验没有通过。', failed: true } }));
  await expect(page.getByText('错误：安装包校验没有通过。')).toBeVisible();
  await expect(page.getByRole('button', { name: '重新安装' })).toBeVisible();
});

test('settings send their groups whole; a lost microphone is told', async ({ page }) => {
  await openArea(page, fixture('signed-in'), '设置');
  await clearSent(page);
  await page.getByLabel('我说的语言').selectOption('ja');
  await page.getByLabel('音色').selectOption('水滴');
  await page.getByRole('button', { name: '试听' }).click();
  await page.getByRole('switch', { name: '录音开始和结束时播放提示音' }).click();
  await page.getByLabel('录音用的麦克风').selectOption('alsa_input.usb-Headset-00.mono-fallback');
  await page.getByRole('switch', { name: '登录电脑时自动打开' }).click();
  await expectSent(page, [
    { action: 'preferences', prefs: { myLang: 'ja', targetLang: 'en' } },
    { action: 'preferences', prefs: { sound: true, cue: '水滴', volume: 80 } },
    { action: 'previewCue', style: '水滴', volume: 80 },
    { action: 'preferences', prefs: { sound: false, cue: '水滴', volume: 80 } },
    { action: 'preferences', prefs: { mic: 'alsa_input.usb-Headset-00.mono-fallback' } },
    { action: 'preferences', prefs: { launch: true } },
  ]);
  await push(page, fixture('signed-in', { revision: 50, microphoneUID: 'gone', microphoneAvailable: false }));
  await expect(page.getByText('错误：所选麦克风已不可用，请重新选择或改用系统默认。')).toBeVisible();
  await expect(page.getByLabel('录音用的麦克风')).toHaveValue('gone');
});

test('onboarding: privacy, permissions with skip, practice; then it steps aside', async ({ page }) => {
  const state = fixture('onboarding');
  state.onboarding = { ...state.onboarding, privacy: false };
  await push(page, state);
  await expect(page.getByRole('heading', { name: '入门' })).toBeVisible();
  await clearSent(page);
  await page.getByRole('button', { name: '我知道了' }).click();
  await push(page, fixture('onboarding', { revision: 5 }));
  await expect(page.getByText('○ 尚未允许').first()).toBeVisible();
  await page.getByRole('button', { name: '允许读写其他软件的文字' }).click();
  await page.getByRole('button', { name: '跳过读取屏幕文字' }).click();
  await page.getByRole('button', { name: '重新打开墨川' }).click();
  await page.getByRole('button', { name: '下一步' }).click();
  await expectSent(page, [
    { action: 'onboardingPrivacy' },
    { action: 'permission', key: 'axPermission' },
    { action: 'onboardingSkip', key: 'screenPermission' },
    { action: 'relaunch' },
    { action: 'onboardingSettle' },
  ]);
  await push(page, fixture('onboarding', { revision: 6, onboarding: { ...fixture('onboarding').onboarding, permissionsSettled: true, screenSkipped: true } }));
  await page.getByRole('button', { name: '去试写区' }).click();
  await expect(page.getByRole('heading', { name: '言出法随' })).toBeVisible();
  await push(page, fixture('signed-in', { revision: 7 }));
  await expect(page.getByRole('navigation').getByRole('button', { name: '入门' })).toBeHidden();
});

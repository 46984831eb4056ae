// 我的账号: quota, trial, referral, reset cards, devices, and the account's own actions.

import { h, setText, setHidden, setDisabled, setAttr, setNotice, notice, field, renderListOnce, confirmInPlace } from '../dom.js';
import { refusalText } from '../ui.js';
import { formatDateTime, formatDate, graphemeCount } from '../text.js';
import { inviteOutcomeText } from './login.js';

export const FEEDBACK_CATEGORIES = [['asr', '识别不准'], ['polish', '整理不理想'], ['paste', '写入失败'], ['lookup', '查词问题'], ['other', '其他']];
const CARD_STATES = { unused: '未使用', used: '已使用', expired: '已过期' };
const CARD_SOURCES = { referral: '邀请奖励', signup: '注册赠送', trial: '试用赠送', compensation: '补偿', campaign: '活动赠送' };
// A source the service names later reads as what it is, never as the service's raw word.
export const cardSourceText = (source) => (Object.hasOwn(CARD_SOURCES, source) ? CARD_SOURCES[source] : '重置卡');

function quotaBlock(title, unit) {
  const remaining = h('p', { class: 'big' });
  const bar = h('div', { class: 'bar' }, h('div', { class: 'bar-fill' }));
  const detail = h('p', { class: 'hint' });
  const el = h('div', { class: 'quota' }, h('h3', { text: title }), remaining, bar, detail);
  return {
    el,
    set(remainingUnits, freeUnits, usedUnits) {
      setText(remaining, `剩余 ${remainingUnits} ${unit}`);
      const total = Math.max(freeUnits, remainingUnits + usedUnits, 1);
      const share = Math.min(1, Math.max(0, remainingUnits / total));
      bar.firstChild.style.setProperty('--share', String(share));
      setAttr(bar, 'role', 'img');
      setAttr(bar, 'aria-label', `剩余 ${Math.round(share * 100)}%`);
      setText(detail, `本期免费 ${freeUnits} ${unit}，已用 ${usedUnits} ${unit}`);
    },
  };
}

export function createAccount({ post, once }) {
  const name = h('p', { class: 'big' });
  const phone = h('p', {});
  const registered = h('p', { class: 'hint' });
  const refreshButton = h('button', { type: 'button', text: '刷新', onclick: () => { refreshing = true; render(); post('refresh'); } });
  const accountNotice = notice();
  const outcome = notice();
  const speech = quotaBlock('语音转写', '字');
  const lookups = quotaBlock('查词', '次');
  const cycle = h('p', { class: 'hint' });
  const trial = h('p', {});
  const referral = h('div', { class: 'referral' });
  const referralCode = h('code', { class: 'code' });
  const referralStats = h('p', { class: 'hint' });
  const copyReferral = h('button', { type: 'button', text: '复制邀请码' });
  referral.append(h('h3', { text: '邀请朋友' }), h('div', { class: 'row' }, referralCode, copyReferral), referralStats);
  const cardsSummary = h('p', {});
  const useCard = h('button', { type: 'button', class: 'primary', text: '使用一张重置卡', onclick: () => post('useResetCard') });
  const cardNotice = notice();
  const cardList = h('ul', { class: 'cards', 'aria-label': '重置卡' });
  const deviceList = h('ul', { class: 'devices', 'aria-label': '已登录的电脑' });
  const deviceNotice = notice();
  const signOut = h('button', { type: 'button', text: '退出登录' });
  const deleteButton = h('button', { type: 'button', class: 'danger', text: '注销账号' });
  const deletionNotice = notice();
  const feedbackCategory = h('select', {}, FEEDBACK_CATEGORIES.map(([v, t]) => h('option', { value: v, text: t })));
  const feedbackText = h('textarea', { rows: '4', placeholder: '遇到了什么问题？5 到 500 个字。' });
  const feedbackCount = h('span', { class: 'hint' });
  const feedbackSend = h('button', { type: 'submit', text: '发送反馈' });
  const feedbackNotice = notice();
  const feedbackForm = h('form', { class: 'stack', 'aria-label': '反馈' }, field('类别', feedbackCategory), field('内容', feedbackText), h('div', { class: 'row' }, feedbackSend, feedbackCount), feedbackNotice);
  const version = h('p', { class: 'hint' });
  const updateCard = h('div', { class: 'card update' });
  const updateTitle = h('h2');
  const updateNotice = notice();
  const installUpdate = h('button', { type: 'button', class: 'primary', text: '安装新版本', onclick: () => post('installUpdate') });
  updateCard.append(updateTitle, updateNotice, installUpdate);

  const el = h('section', { class: 'screen wide', 'aria-labelledby': 'account-title' },
    h('h1', { id: 'account-title', text: '我的账号' }),
    updateCard,
    h('div', { class: 'card' }, h('div', { class: 'row' }, h('div', { class: 'grow' }, name, phone, registered), refreshButton), accountNotice, outcome),
    h('div', { class: 'card' }, h('h2', { text: '本期额度' }), h('div', { class: 'quotas' }, speech.el, lookups.el), cycle, trial),
    h('div', { class: 'card' }, h('h2', { text: '重置卡' }), h('p', { class: 'hint', text: '用一张重置卡，本期额度立即恢复到满额。' }), cardsSummary, useCard, cardNotice, cardList, referral),
    h('div', { class: 'card' }, h('h2', { text: '已登录的电脑' }), h('p', { class: 'hint', text: '一个账号最多同时在两台电脑上登录。' }), deviceNotice, deviceList),
    h('div', { class: 'card' }, h('h2', { text: '反馈' }), feedbackForm),
    h('div', { class: 'card' }, h('h2', { text: '账号' }), h('div', { class: 'row' }, signOut, deleteButton), deletionNotice, version));

  let last = null;
  let refreshing = false;
  let feedbackWaiting = false;

  copyReferral.addEventListener('click', () => {
    if (last?.user?.referral) post('copy', { text: last.user.referral.code });
  });
  signOut.addEventListener('click', () => confirmInPlace({
    opener: signOut, sentence: '退出后这台电脑需要重新用验证码登录。', confirmText: '确认退出', onConfirm: () => post('logout'),
  }));
  deleteButton.addEventListener('click', () => confirmInPlace({
    opener: deleteButton, sentence: '注销后账号、剩余额度和重置卡都会删除，无法恢复。', confirmText: '确认注销', onConfirm: () => { setNotice(deletionNotice, '正在注销…'); post('deleteAccount'); },
  }));
  deviceList.addEventListener('click', (e) => {
    const button = e.target.closest('button[data-id]');
    if (!button) return;
    confirmInPlace({
      opener: button, sentence: `“${button.dataset.name}”会退出登录，下次使用要重新登录。`, confirmText: '确认移除',
      onConfirm: () => post('revokeDevice', { id: button.dataset.id }),
    });
  });
  const countFeedback = () => {
    const n = graphemeCount(feedbackText.value.trim());
    setText(feedbackCount, `${n} / 500`);
    return n;
  };
  feedbackText.addEventListener('input', countFeedback);
  feedbackForm.addEventListener('submit', (e) => {
    e.preventDefault();
    const n = countFeedback();
    if (n < 5 || n > 500) { setNotice(feedbackNotice, '反馈内容需要 5 到 500 个字。', true); feedbackText.focus(); return; }
    const verdict = post('feedback', { category: feedbackCategory.value, description: feedbackText.value.trim() });
    if (!verdict.ok) { setNotice(feedbackNotice, refusalText(verdict), true); return; }
    feedbackWaiting = true;
    setNotice(feedbackNotice, '正在发送…');
    render();
  });

  function render() {
    const s = last;
    if (!s) return;
    const u = s.user;
    setDisabled(refreshButton, refreshing);
    setText(refreshButton, refreshing ? '正在刷新…' : '刷新');
    setNotice(accountNotice, s.accountNotice);
    setDisabled(feedbackSend, feedbackWaiting);
    if (!u) return;
    setText(name, u.name);
    setText(phone, `手机号 ${u.phone}`);
    setText(registered, u.registeredAt ? `${formatDate(u.registeredAt)} 注册` : '');
    speech.set(u.speechRemaining, u.speechFree, u.speechUsed);
    lookups.set(u.lookupRemaining, u.lookupFree, u.lookupUsed);
    setText(cycle, u.refreshAt ? `额度将在 ${formatDateTime(u.refreshAt)} 刷新` : '');
    const trialText = u.trialActive
      ? `试用中${u.trialEndsAt ? `，${formatDateTime(u.trialEndsAt)} 结束` : ''}${u.inviteBonusDays > 0 ? `（含邀请奖励 ${u.inviteBonusDays} 天）` : ''}`
      : (u.trialEndsAt ? `试用已于 ${formatDate(u.trialEndsAt)} 结束` : '');
    setText(trial, trialText);
    setHidden(trial, trialText === '');
    setText(cardsSummary, `未使用的重置卡：${u.cardsUnused} 张${u.cardsNextExpiresAt ? `，最早一张 ${formatDate(u.cardsNextExpiresAt)} 过期` : ''}`);
    setDisabled(useCard, s.cardBusy || u.cardsUnused === 0);
    setText(useCard, s.cardBusy ? '正在使用…' : '使用一张重置卡');
    setNotice(cardNotice, s.cardNotice, s.cardNoticeIsError);
    renderListOnce(cardList, JSON.stringify(u.cards), () => u.cards.map((c) => {
      const change = c.before && c.after
        ? `使用前后：语音 ${c.before.voice} → ${c.after.voice} 字，查词 ${c.before.lookup} → ${c.after.lookup} 次` : '';
      return h('li', { class: 'card-item' },
        h('div', { class: 'row' }, h('strong', { text: cardSourceText(c.source) }), h('span', { class: `tag state-${c.state}`, text: CARD_STATES[c.state] || c.state })),
        h('p', { class: 'hint', text: `${formatDate(c.issuedAt)} 获得，${formatDate(c.expiresAt)} 过期${c.usedAt ? `，${formatDateTime(c.usedAt)} 使用` : ''}${c.invitee ? `，来自邀请 ${c.invitee}` : ''}` }),
        change ? h('p', { text: change }) : null);
    }));
    setHidden(referral, !u.referral);
    if (u.referral) {
      setText(referralCode, u.referral.code);
      setText(referralStats, `已邀请 ${u.referral.invited} 人，已奖励 ${u.referral.rewarded} 次，待奖励 ${u.referral.pending} 次${u.referral.capped ? `，超出上限 ${u.referral.capped} 次` : ''}`);
    }
    setAttr(deviceList, 'aria-busy', s.deviceBusy ? 'true' : 'false');
    renderListOnce(deviceList, JSON.stringify([s.devices, s.deviceBusy]), () => (s.devices.length === 0
      ? [h('li', { class: 'empty', text: '没有其他登录的电脑。' })]
      : s.devices.map((d) => h('li', { class: 'row' },
        h('span', { class: 'grow' }, h('strong', { text: d.name }), d.current ? h('span', { class: 'tag', text: '本机' }) : null,
          h('span', { class: 'hint', text: ` ${formatDate(d.expiresAt)} 前有效` })),
        d.current ? null : h('button', { type: 'button', class: 'link', 'data-id': d.id, 'data-name': d.name, disabled: s.deviceBusy, text: '移除', 'aria-label': `移除 ${d.name}` })))));
    setText(version, `${s.appName} ${s.appVersion}`);
  }

  return {
    el,
    update(s, info) {
      if (info.sessionChanged) { feedbackText.value = ''; countFeedback(); setNotice(feedbackNotice, ''); setNotice(deletionNotice, ''); refreshing = false; feedbackWaiting = false; }
      if (last && last.revision !== s.revision) refreshing = false;
      last = s;
      setHidden(updateCard, !s.update);
      if (s.update) {
        setText(updateTitle, `新版本 ${s.update.version} 可以安装`);
        setNotice(updateNotice, s.update.notice, s.update.failed);
        setText(installUpdate, s.update.failed ? '重新安装' : '安装新版本');
      }
      if (s.accountDeletion) setNotice(deletionNotice, s.accountDeletion === 'deleted' ? '账号已注销。' : '注销没有成功，请稍后再试。', s.accountDeletion !== 'deleted');
      if (s.feedbackResult) {
        feedbackWaiting = false;
        if (s.feedbackResult === 'sent') { feedbackText.value = ''; countFeedback(); setNotice(feedbackNotice, '反馈已发送，谢谢！'); }
        else setNotice(feedbackNotice, '反馈没有发送成功，请检查内容后再试。', true);
      }
      if (s.inviteOutcome && once('inviteOutcome-account', s.inviteOutcome.id)) setNotice(outcome, inviteOutcomeText(s.inviteOutcome, s.user ? s.user.inviteBonusDays : s.inviteBonusDays), s.inviteOutcome.state !== 'accepted');
      render();
    },
  };
}

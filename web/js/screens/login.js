// Sign-in and registration by SMS code.

import { h, setText, setHidden, setDisabled, setAttr, setNotice, notice, field } from '../dom.js';
import { refusalText } from '../ui.js';

export const HEARD_FROM = [
  ['xiaohongshu', '小红书'], ['jike', '即刻'], ['zhihu', '知乎'], ['bilibili', '哔哩哔哩'],
  ['v2ex', 'V2EX'], ['sspai', '少数派'], ['friend', '朋友推荐'], ['other', '其他'],
];

export function inviteOutcomeText(outcome, bonusDays) {
  if (!outcome || outcome.state === '' || outcome.state === 'none') return '';
  if (outcome.state === 'accepted') return bonusDays > 0 ? `邀请码已生效，试用期多 ${bonusDays} 天。` : '邀请码已生效。';
  return outcome.reason ? `邀请码没有生效（${outcome.reason}）。` : '邀请码没有生效。';
}

export function createLogin({ post }) {
  const title = h('h1', { id: 'login-title' });
  const intro = h('p', { class: 'lead' });
  const loginTab = h('button', { type: 'button', class: 'seg', 'aria-pressed': 'true', text: '登录', onclick: () => switchMode('login') });
  const registerTab = h('button', { type: 'button', class: 'seg', 'aria-pressed': 'false', text: '注册', onclick: () => switchMode('register') });
  const phone = h('input', { type: 'tel', name: 'phone', inputmode: 'numeric', autocomplete: 'tel', maxlength: '11', placeholder: '11 位手机号' });
  const code = h('input', { type: 'text', name: 'code', inputmode: 'numeric', autocomplete: 'one-time-code', maxlength: '6', placeholder: '6 位验证码' });
  const requestButton = h('button', { type: 'button', class: 'secondary', text: '获取验证码' });
  const invite = h('input', { type: 'text', name: 'invite', autocomplete: 'off', maxlength: '24', placeholder: '没有可以不填' });
  const heard = h('select', { name: 'heardFrom' }, h('option', { value: '', text: '请选择（可不选）' }), HEARD_FROM.map(([v, t]) => h('option', { value: v, text: t })));
  const extras = h('div', { class: 'register-extras' },
    field('邀请码', invite, '字母和数字，填了试用期会更长。'),
    field('从哪里知道墨川', heard));
  const submit = h('button', { type: 'submit', class: 'primary' });
  const formNotice = notice({ id: 'login-notice' });
  const suggest = h('div', { class: 'suggest' });
  suggest.hidden = true;
  const suggestText = h('span');
  const suggestButton = h('button', { type: 'button', class: 'link' });
  suggest.append(suggestText, suggestButton);
  const outcome = notice();
  const demoNote = h('p', { class: 'badge-line', text: '演示模式：登录提示里会给出固定验证码，不会发送短信。' });
  // Why the user is signed out (a refused session, a restore that waits for the network,
  // a finished sign-out or deletion): the account screen that would show it is gone.
  const accountLine = notice({ id: 'account-line' });
  const codeRow = h('div', { class: 'code-row' }, field('验证码', code), requestButton);

  const form = h('form', { class: 'login-form', 'aria-labelledby': 'login-title', novalidate: true },
    h('div', { class: 'segmented', role: 'group', 'aria-label': '登录或注册' }, loginTab, registerTab),
    field('手机号', phone), codeRow, extras, submit, formNotice, suggest, outcome);
  const el = h('main', { class: 'login', id: 'login-main' }, h('div', { class: 'login-card' }, title, intro, accountLine, demoNote, form));

  let last = null;
  let intent = 'login';
  let waitingSeq = null; // loginSeq when our login was sent; busy until it moves
  let localProblem = '';
  let timer = 0;

  const say = (text) => { localProblem = text; render(); };
  const modeArgs = () => (intent === 'register'
    ? { mode: 'register', inviteCode: invite.value, heardFrom: heard.value }
    : { mode: 'login' });

  function switchMode(mode) {
    if (mode === intent) return;
    intent = mode;
    localProblem = '';
    post('loginMode', { mode });
    render();
  }

  requestButton.addEventListener('click', () => {
    const value = phone.value.trim();
    if (value === '') { say('请先填写手机号。'); phone.focus(); return; }
    localProblem = '';
    const verdict = post('requestCode', { phone: value, ...modeArgs() });
    if (!verdict.ok) say(refusalText(verdict));
    else code.focus();
  });

  suggestButton.addEventListener('click', () => {
    if (!last || !last.loginSuggest) return;
    intent = last.loginSuggest === 'register' ? 'register' : 'login';
    post('loginMode', { mode: intent, keep: true });
    render();
  });

  form.addEventListener('submit', (event) => {
    event.preventDefault();
    const p = phone.value.trim();
    const c = code.value.trim();
    if (p === '') { say('请先填写手机号。'); phone.focus(); return; }
    if (c === '') { say('请填写收到的 6 位验证码。'); code.focus(); return; }
    localProblem = '';
    const verdict = post('login', { phone: p, code: c, ...modeArgs() });
    if (!verdict.ok) { say(refusalText(verdict)); return; }
    waitingSeq = last ? last.loginSeq : 0;
    render();
  });

  function secondsLeft() {
    if (!last || last.smsRetryAt <= 0) return 0;
    return Math.max(0, Math.ceil((last.smsRetryAt - Date.now()) / 1000));
  }

  function renderCountdown() {
    const left = secondsLeft();
    setDisabled(requestButton, left > 0);
    setText(requestButton, left > 0 ? `重新获取（${left} 秒）` : '获取验证码');
    clearTimeout(timer);
    // Wake when the whole number of seconds shown goes down.
    if (left > 0) timer = setTimeout(renderCountdown, ((last.smsRetryAt - Date.now()) % 1000) || 1000);
  }

  function render() {
    if (!last) return;
    const s = last;
    const register = intent === 'register';
    setText(title, register ? `注册${s.appName}` : `登录${s.appName}`);
    setText(intro, register
      ? `新账号可免费试用 ${s.trialDays} 天；填写邀请码再多 ${s.inviteBonusDays} 天。`
      : '用手机号和短信验证码登录，没有密码。');
    setAttr(loginTab, 'aria-pressed', register ? 'false' : 'true');
    setAttr(registerTab, 'aria-pressed', register ? 'true' : 'false');
    setHidden(extras, !register);
    setHidden(demoNote, !s.demo);
    setNotice(accountLine, s.logged ? '' : s.accountNotice);
    const busy = s.loginBusy || waitingSeq !== null;
    setDisabled(submit, busy);
    setText(submit, busy ? (register ? '正在注册…' : '正在登录…') : (register ? '验证并注册' : '验证并登录'));
    setAttr(form, 'aria-busy', busy ? 'true' : 'false');
    if (localProblem) setNotice(formNotice, localProblem, true);
    else setNotice(formNotice, s.loginNotice, s.loginNoticeIsError);
    const suggestion = s.loginSuggest === 'register' || s.loginSuggest === 'login' ? s.loginSuggest : '';
    setHidden(suggest, suggestion === '' || suggestion === intent);
    setText(suggestText, suggestion === 'register' ? '这个手机号还没有注册。' : '这个手机号已经注册过了。');
    setText(suggestButton, suggestion === 'register' ? '改为注册' : '改为登录');
    setNotice(outcome, inviteOutcomeText(s.inviteOutcome, s.inviteBonusDays), s.inviteOutcome?.state !== 'accepted');
    renderCountdown();
  }

  return {
    el,
    update(state, info) {
      if (info.sessionChanged) { code.value = ''; invite.value = ''; heard.value = ''; }
      if (!last || info.first) intent = state.loginIntent;
      else if (state.loginIntent !== last.loginIntent) intent = state.loginIntent;
      if (waitingSeq !== null && (state.loginSeq !== waitingSeq || state.logged)) waitingSeq = null;
      last = state;
      render();
    },
    focus() { phone.focus(); },
  };
}

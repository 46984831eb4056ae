// 设置: languages, recording cues, microphone, launch at login and permissions.

import { h, setText, setHidden, setDisabled, setNotice, notice, field, renderListOnce } from '../dom.js';
import { toggle, BUSY_PHASES } from '../ui.js';
import { LANGUAGE_NAMES, SPOKEN_LANGUAGES, TARGET_LANGUAGES } from './words.js';

export const CUE_STYLES = ['暖键', '木语', '水滴', '轻风'];

// The three permissions as this desktop reports them.
export function permissionRows(s) {
  return [
    { key: 'micPermission', name: '麦克风', granted: s.micPermission, denied: s.micPermissionDenied, use: '听写时录音' },
    { key: 'axPermission', name: '读写其他软件的文字', granted: s.axPermission, denied: false, use: '把文字写回原来的输入框' },
    { key: 'screenPermission', name: '读取屏幕文字', granted: s.screenPermission, denied: false, use: '读不到文字时识别鼠标附近的画面' },
  ];
}

export function permissionWord(row) {
  if (row.granted) return '✓ 已允许';
  if (row.denied) return '✗ 已拒绝';
  return '○ 尚未允许';
}

export function createPermissionList(post) {
  const list = h('ul', { class: 'permissions', 'aria-label': '权限' });
  return {
    el: list,
    update(s) {
      const rows = permissionRows(s);
      renderListOnce(list, JSON.stringify(rows), () => rows.map((row) => h('li', { class: 'row' },
        h('span', { class: 'grow' }, h('strong', { text: row.name }), h('span', { class: 'hint', text: `：${row.use}` })),
        h('span', { class: row.granted ? 'state ok' : 'state off', text: permissionWord(row) }),
        row.granted ? null : h('button', { type: 'button', text: '去允许', 'aria-label': `允许${row.name}`, onclick: () => post('permission', { key: row.key }) }))));
    },
  };
}

export function createSettings({ post }) {
  const spoken = h('select', {}, SPOKEN_LANGUAGES.map((l) => h('option', { value: l, text: LANGUAGE_NAMES[l] })));
  const target = h('select', {}, TARGET_LANGUAGES.map((l) => h('option', { value: l, text: LANGUAGE_NAMES[l] })));
  const sendLanguages = () => post('preferences', { prefs: { myLang: spoken.value, targetLang: target.value } });
  spoken.addEventListener('change', sendLanguages);
  target.addEventListener('change', sendLanguages);

  const sound = toggle('录音开始和结束时播放提示音', () => sendSound());
  const style = h('select', {}, CUE_STYLES.map((c) => h('option', { value: c, text: c })));
  const volume = h('input', { type: 'range', min: '0', max: '100', step: '5' });
  const volumeText = h('output', {});
  const preview = h('button', { type: 'button', text: '试听' });
  const sendSound = () => post('preferences', { prefs: { sound: sound.input.checked, cue: style.value, volume: Number(volume.value) } });
  style.addEventListener('change', sendSound);
  volume.addEventListener('input', () => setText(volumeText, `${volume.value}%`));
  volume.addEventListener('change', sendSound);
  preview.addEventListener('click', () => post('previewCue', { style: style.value, volume: Number(volume.value) }));

  const mic = h('select', {});
  const micNotice = notice();
  const micMissing = h('p', { class: 'notice is-error', role: 'status', 'aria-live': 'polite', text: '错误：所选麦克风已不可用，请重新选择或改用系统默认。' });
  mic.addEventListener('change', () => post('preferences', { prefs: { mic: mic.value } }));

  const launch = toggle('登录电脑时自动打开', (on) => post('preferences', { prefs: { launch: on } }));
  const launchNotice = notice();
  const permissions = createPermissionList(post);

  const el = h('section', { class: 'screen wide', 'aria-labelledby': 'settings-title' },
    h('h1', { id: 'settings-title', text: '设置' }),
    h('div', { class: 'card' }, h('h2', { text: '语言' }), h('div', { class: 'row wrap' }, field('我说的语言', spoken), field('翻译成', target))),
    h('div', { class: 'card' }, h('h2', { text: '提示音' }), sound.el, h('div', { class: 'row wrap' }, field('音色', style), field('音量', volume), volumeText, preview)),
    h('div', { class: 'card' }, h('h2', { text: '麦克风' }), field('录音用的麦克风', mic, '只影响墨川，不修改系统默认输入设备。'), micMissing, micNotice),
    h('div', { class: 'card' }, h('h2', { text: '开机启动' }), launch.el, launchNotice),
    h('div', { class: 'card' }, h('h2', { text: '权限' }), permissions.el));

  return {
    el,
    update(s) {
      if (document.activeElement !== spoken && spoken.value !== s.myLang) spoken.value = s.myLang;
      if (document.activeElement !== target && target.value !== s.targetLang) target.value = s.targetLang;
      sound.set(s.recordingSound);
      if (document.activeElement !== style && style.value !== s.recordingCue && CUE_STYLES.includes(s.recordingCue)) style.value = s.recordingCue;
      if (document.activeElement !== volume && volume.value !== String(s.recordingVolume)) volume.value = String(s.recordingVolume);
      setText(volumeText, `${volume.value}%`);
      const busy = BUSY_PHASES.has(s.voicePhase);
      setDisabled(preview, busy);
      renderListOnce(mic, JSON.stringify([s.microphones, s.microphoneUID]), () => {
        const options = [h('option', { value: '', text: '系统默认' }), ...s.microphones.map((m) => h('option', { value: m.uid, text: m.name || m.uid }))];
        if (s.microphoneUID && !s.microphones.some((m) => m.uid === s.microphoneUID)) options.push(h('option', { value: s.microphoneUID, text: '已断开的麦克风' }));
        return options;
      });
      if (document.activeElement !== mic && mic.value !== s.microphoneUID) mic.value = s.microphoneUID;
      setDisabled(mic, busy);
      setHidden(micMissing, s.microphoneAvailable);
      setNotice(micNotice, s.microphoneNotice);
      launch.set(s.launchEnabled);
      setNotice(launchNotice, s.launchNotice);
      permissions.update(s);
    },
  };
}

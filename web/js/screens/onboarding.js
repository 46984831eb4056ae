// 入门: privacy note, permissions, a first dictation here and one into another program.

import { h, setHidden } from '../dom.js';
import { permissionRows, permissionWord } from './settings.js';

export function onboardingSteps(s) {
  const o = s.onboarding;
  return [
    { id: 'privacy', title: '了解隐私', done: o.privacy },
    { id: 'permissions', title: '允许权限', done: o.permissionsSettled },
    { id: 'practice', title: '在试写区说一句', done: o.practice },
    { id: 'crossApp', title: '在别的软件里说一句', done: o.crossApp },
  ];
}

export function createOnboarding({ post, goTo }) {
  const progress = h('ol', { class: 'steps', 'aria-label': '入门步骤' });
  const privacy = h('div', { class: 'card' },
    h('h2', { text: '隐私' }),
    h('p', { text: '听写时，录音只在你按下快捷键后发送给墨川服务识别；查词时，只读取鼠标附近的文字，识别画面在本机完成，不上传截图。' }),
    h('button', { type: 'button', class: 'primary', text: '我知道了', onclick: () => post('onboardingPrivacy') }));
  const permissionList = h('ul', { class: 'permissions', 'aria-label': '权限' });
  const relaunch = h('div', { class: 'relaunch' }, h('p', { class: 'hint', text: '刚允许的权限，有时要重新打开墨川才生效。' }),
    h('button', { type: 'button', text: '重新打开墨川', onclick: () => post('relaunch') }));
  const settle = h('button', { type: 'button', class: 'primary', text: '下一步', onclick: () => post('onboardingSettle') });
  const permissions = h('div', { class: 'card' }, h('h2', { text: '权限' }),
    h('p', { text: '墨川在这台电脑上需要下面的权限。读写文字和读取屏幕可以先跳过，以后在“设置”里再开。' }),
    permissionList, relaunch, settle);
  const practice = h('div', { class: 'card' }, h('h2', { text: '试一次听写' }),
    h('p', { text: '到“言出法随”的试写区，点“开始说话”或按语音快捷键，说一句话。' }),
    h('button', { type: 'button', class: 'primary', text: '去试写区', onclick: () => goTo('voice') }));
  const crossApp = h('div', { class: 'card' }, h('h2', { text: '在别的软件里说一句' }),
    h('p', { text: '打开任意一个能输入文字的软件，点进输入框，按语音快捷键说一句话，说完再按一次。文字会写到那个输入框里。' }));
  const done = h('div', { class: 'card' }, h('h2', { text: '都准备好了' }), h('p', { text: '以后随时按快捷键就能用。' }));

  const el = h('section', { class: 'screen', 'aria-labelledby': 'onboarding-title' },
    h('h1', { id: 'onboarding-title', text: '入门' }), progress, privacy, permissions, practice, crossApp, done);

  return {
    el,
    update(s) {
      const steps = onboardingSteps(s);
      const key = JSON.stringify(steps);
      if (progress.dataset.key !== key) {
        progress.dataset.key = key;
        const current = steps.find((x) => !x.done);
        progress.replaceChildren(...steps.map((x) => h('li', { class: x.done ? 'done' : (x === current ? 'current' : ''), 'aria-current': x === current ? 'step' : null },
          h('span', { class: 'mark', 'aria-hidden': 'true', text: x.done ? '✓' : '○' }), `${x.title}${x.done ? '（已完成）' : ''}`)));
      }
      const o = s.onboarding;
      setHidden(privacy, o.privacy);
      setHidden(permissions, !o.privacy || o.permissionsSettled);
      setHidden(practice, !o.privacy || !o.permissionsSettled || o.practice);
      setHidden(crossApp, !o.privacy || !o.permissionsSettled || !o.practice || o.crossApp);
      setHidden(done, !o.complete);
      const rows = permissionRows(s);
      const rowsKey = JSON.stringify([rows, o.axSkipped, o.screenSkipped]);
      if (permissionList.dataset.key !== rowsKey) {
        permissionList.dataset.key = rowsKey;
        permissionList.replaceChildren(...rows.map((row) => {
          const skipped = (row.key === 'axPermission' && o.axSkipped) || (row.key === 'screenPermission' && o.screenSkipped);
          return h('li', { class: 'row' },
            h('span', { class: 'grow' }, h('strong', { text: row.name }), h('span', { class: 'hint', text: `：${row.use}` })),
            h('span', { class: row.granted ? 'state ok' : 'state off', text: skipped && !row.granted ? '— 已跳过' : permissionWord(row) }),
            row.granted ? null : h('button', { type: 'button', text: '去允许', 'aria-label': `允许${row.name}`, onclick: () => post('permission', { key: row.key }) }),
            row.granted || skipped || row.key === 'micPermission' ? null
              : h('button', { type: 'button', class: 'link', text: '跳过', 'aria-label': `跳过${row.name}`, onclick: () => post('onboardingSkip', { key: row.key }) }));
        }));
      }
    },
  };
}

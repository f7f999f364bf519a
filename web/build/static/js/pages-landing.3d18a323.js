// Public landing page: the system's name, introduction and picture as the
// administrators set them, or the built-in ones when the service has none.
import { post } from './api.08c59f40.js';
import { getToken } from './session.bf9a08f7.js';
import { h, setTitle } from './ui.7a8efc32.js';

export const BUILTIN = {
  name: '现场管理系统',
  intro: '面向企业的作业安全信息系统：现场检查与指令执行、问题处理、文档管理、培训管理和劳保用品管理。',
  picture: '/static/img/brands/landing.svg',
};

export async function mount(root) {
  setTitle('');
  const title = h('h1', { class: 'land-title', text: BUILTIN.name });
  const intro = h('p', { class: 'land-intro', text: BUILTIN.intro });
  const picture = h('img', { class: 'land-picture', src: BUILTIN.picture, alt: '' });
  const signedIn = !!getToken();
  root.replaceChildren(
    h('div', { class: 'landing' },
      h('header', { class: 'land-bar' },
        h('a', { href: '/', class: 'brand' },
          h('img', { src: '/static/media/logo.svg', alt: '', class: 'brand-logo' }),
          h('span', { text: BUILTIN.name })),
        h('nav', {},
          h('a', { href: '/downloadapp', class: 'link' }, '移动端'),
          h('a', { href: signedIn ? '/private/dashboard' : '/auth/signin', class: 'button' },
            signedIn ? '进入系统' : '登录'))),
      h('main', { class: 'land-main' },
        h('section', { class: 'land-text' }, title, intro,
          h('a', { href: signedIn ? '/private/dashboard' : '/auth/signin', class: 'button big' },
            signedIn ? '进入系统' : '登录系统')),
        h('section', { class: 'land-figure' }, picture))),
  );

  let env;
  try {
    env = await post('/land/get', {}, { raw: true, silent: true });
  } catch {
    return; // the built-in texts stay
  }
  if (env.code !== 1000 || env.status !== 0 || !env.data) return;
  const d = env.data;
  if (d.sysnamedisp) {
    title.textContent = d.sysnamedisp;
    setTitle('');
  }
  if (typeof d.introtext === 'string') intro.textContent = d.introtext;
  if (d.file && d.file.fileid > 0 && d.file.fileurl) {
    picture.addEventListener('error', () => { picture.src = BUILTIN.picture; }, { once: true });
    picture.src = d.file.fileurl;
  }
}

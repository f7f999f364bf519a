// The mobile-client download screen. This build carries no installation
// package, and the screen says so instead of offering a broken link.
import { h, setTitle } from './ui.7a8efc32.js';

export async function mount(root) {
  setTitle('移动端下载');
  root.replaceChildren(
    h('main', { class: 'page-center' },
      h('div', { class: 'card narrow download' },
        h('img', { src: '/static/media/logo.svg', alt: '', class: 'download-logo' }),
        h('h1', { text: '移动端下载' }),
        h('p', { class: 'download-none', text: '此版本未附带移动端安装包。' }),
        h('p', { class: 'muted', text: '请在浏览器中使用本系统，或向系统管理员索取移动端安装包。' }),
        h('a', { href: '/', class: 'button' }, '返回首页'))),
  );
}

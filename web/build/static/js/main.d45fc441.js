// Entry of the web client: picks the screen for the address, loads its module
// on demand and keeps links inside the page.
import { setRenderer, navigate } from './nav.00412f7e.js';
import { getToken } from './session.bf9a08f7.js';
import { h, setTitle } from './ui.7a8efc32.js';

const root = document.getElementById('root');
let shell = null; // the signed-in frame, kept while moving between its pages
let seq = 0;

const screens = {
  '/': () => import('./pages-landing.3d18a323.js'),
  '/auth/signin': () => import('./pages-signin.7672fe8d.js'),
  '/downloadapp': () => import('./pages-download.6020a67a.js'),
};

function notFound() {
  setTitle('页面不存在');
  root.replaceChildren(
    h('main', { class: 'page-center' },
      h('div', { class: 'card narrow' },
        h('h1', { text: '页面不存在' }),
        h('p', { text: '您访问的地址不存在。' }),
        h('a', { href: '/', class: 'button' }, '返回首页'))),
  );
}

async function render() {
  const mine = ++seq;
  const path = location.pathname;
  try {
    if (path === '/private' || path.startsWith('/private/')) {
      if (!getToken()) {
        navigate(`/auth/signin?redirect=${encodeURIComponent(path)}`, { replace: true });
        return;
      }
      const mod = await import('./pages-shell.26bd5725.js');
      if (mine !== seq) return;
      if (!shell || !root.contains(shell.element)) {
        shell = mod.createShell();
        root.replaceChildren(shell.element);
      }
      await shell.show(path);
      return;
    }
    shell = null;
    const load = screens[path];
    if (!load) {
      notFound();
      return;
    }
    const mod = await load();
    if (mine !== seq) return;
    await mod.mount(root);
  } catch (err) {
    if (mine !== seq) return;
    // A chunk that failed to load (an old page after an update, a lost
    // connection) leaves a message instead of a blank page.
    console.error(err);
    root.replaceChildren(
      h('main', { class: 'page-center' },
        h('div', { class: 'card narrow' },
          h('h1', { text: '页面加载失败' }),
          h('p', { text: '请检查网络后刷新页面。' }),
          h('button', { class: 'button', onclick: () => location.reload() }, '刷新'))),
    );
  }
}

document.addEventListener('click', (ev) => {
  if (ev.defaultPrevented || ev.button !== 0 || ev.metaKey || ev.ctrlKey || ev.shiftKey || ev.altKey) return;
  const a = ev.target.closest('a[href]');
  if (!a || a.target || a.hasAttribute('download')) return;
  const url = new URL(a.href, location.href);
  if (url.origin !== location.origin || url.pathname.startsWith('/static/')) return;
  ev.preventDefault();
  if (url.pathname + url.search !== location.pathname + location.search) navigate(url.pathname + url.search);
});

window.addEventListener('popstate', render);
setRenderer(render);
render();

// The signed-in frame under /private/: top bar with the user and sign-out,
// the menu tree that the user's roles grant, and the page of the address.
// A page opens only when the user's menus hold its path.
import { post, ApiError } from './api.08c59f40.js';
import { navigate } from './nav.00412f7e.js';
import { clearToken } from './session.bf9a08f7.js';
import { buildTree, flatten, defaultPath, normalisePath, iconFor } from './menu.59e6f3b4.js';
import { h, setTitle, toast } from './ui.7a8efc32.js';

// Screens that this build has; every other menu entry shows as not yet built.
const PAGES = {
  '/private/my/profile': () => import('./pages-profile.b62aebe8.js'),
};

export function createShell() {
  const userBox = h('div', { class: 'user-box' });
  const navBox = h('nav', { class: 'sidebar', 'aria-label': '主菜单' });
  const content = h('main', { class: 'content', id: 'content' });
  const element = h('div', { class: 'shell' },
    h('header', { class: 'topbar' },
      h('a', { href: '/', class: 'brand' },
        h('img', { src: '/static/media/logo.svg', alt: '', class: 'brand-logo' }),
        h('span', { text: '现场管理系统' })),
      userBox),
    h('div', { class: 'shell-body' }, navBox, content));

  let user = null;
  let tree = [];
  let entries = [];
  let loading = null;
  let current = '';
  renderUser();

  async function loadUser() {
    const env = await post('/user/userInfo');
    if (env.status !== 0) toast(env.statusMsg || '读取用户信息失败', 'error');
    user = env.data && typeof env.data === 'object' ? env.data : { menulist: null };
    tree = buildTree(user.menulist);
    entries = flatten(tree);
    renderUser();
    renderNav();
  }

  function avatarOf(u, cls) {
    const url = u && u.avatar && u.avatar.fileid > 0 ? u.avatar.fileurl : '';
    if (url) return h('img', { class: cls, src: url, alt: '' });
    const name = (u && (u.name || u.code)) || '?';
    return h('span', { class: `${cls} avatar-letter`, 'aria-hidden': 'true' }, name.slice(0, 1));
  }

  // Sign-out stays reachable even while the user's record cannot be read.
  function renderUser() {
    const out = h('button', { type: 'button', class: 'button ghost', id: 'signout', onclick: signOut }, '退出登录');
    if (!user) {
      userBox.replaceChildren(out);
      return;
    }
    userBox.replaceChildren(
      avatarOf(user, 'avatar-small'),
      h('span', { class: 'user-name', text: user.name || user.code || '' }),
      out);
  }

  function link(node) {
    return h('a', { href: node.path, class: 'nav-link', 'data-path': node.path },
      node.icon ? h('span', { class: 'nav-icon', 'aria-hidden': 'true' }, iconFor(node.icon)) : null,
      h('span', { class: 'nav-title', text: node.title }));
  }

  function renderNav() {
    if (!tree.length) {
      navBox.replaceChildren(h('p', { class: 'muted nav-empty', text: '没有可用的菜单' }));
      return;
    }
    navBox.replaceChildren(h('ul', { class: 'nav-tree' }, tree.map((node) => {
      if (!node.children.length) return h('li', {}, link(node));
      const sub = h('ul', { class: 'nav-sub' }, node.children.map((c) => h('li', {}, link(c))));
      return h('li', {},
        h('details', { class: 'nav-group', 'data-path': node.path },
          h('summary', {},
            h('span', { class: 'nav-icon', 'aria-hidden': 'true' }, iconFor(node.icon)),
            h('span', { class: 'nav-title', text: node.title })),
          sub));
    })));
    markActive();
  }

  function markActive() {
    for (const a of navBox.querySelectorAll('a.nav-link')) {
      if (a.dataset.path === current) a.setAttribute('aria-current', 'page');
      else a.removeAttribute('aria-current');
    }
    for (const d of navBox.querySelectorAll('details.nav-group')) {
      if (d.querySelector('a[aria-current]') || d.dataset.path === current) d.open = true;
    }
  }

  async function signOut() {
    try {
      await post('/auth/logout', {}, { raw: true, silent: true });
    } catch {
      /* signed out locally whatever the service answered */
    }
    clearToken();
    navigate('/auth/signin', { replace: true });
  }

  function message(title, text) {
    setTitle(title);
    content.replaceChildren(h('section', { class: 'card' }, h('h1', { text: title }), h('p', { class: 'muted', text })));
  }

  async function show(rawPath) {
    const path = normalisePath(rawPath);
    if (!user) {
      content.replaceChildren(h('p', { class: 'muted', text: '正在加载…' }));
      try {
        loading = loading || loadUser();
        await loading;
      } catch (e) {
        loading = null;
        if (e instanceof ApiError && e.kind === 'session') return;
        content.replaceChildren(h('section', { class: 'card' },
          h('h1', { text: '无法读取用户信息' }),
          h('p', { class: 'muted', text: e.message }),
          h('button', { class: 'button', onclick: () => show(location.pathname) }, '重试')));
        return;
      }
      loading = null;
    }
    if (path === '/private') {
      const first = defaultPath(tree);
      if (first) navigate(first, { replace: true });
      else message('没有可用的页面', '您的账号还没有分配任何菜单权限，请联系系统管理员。');
      return;
    }
    current = path;
    markActive();
    const entry = entries.find((n) => n.path === path);
    if (!entry) {
      message('无法访问', '该页面不存在，或您没有访问它的权限。');
      return;
    }
    if (entry.children.length) {
      setTitle(entry.title);
      content.replaceChildren(h('section', { class: 'card' },
        h('h1', { text: entry.title }),
        h('ul', { class: 'group-list' }, entry.children.map((c) => h('li', {}, link(c))))));
      return;
    }
    const load = PAGES[path];
    if (!load) {
      message(entry.title, '该功能尚未在当前版本中提供。');
      content.firstChild.classList.add('not-built');
      return;
    }
    setTitle(entry.title);
    const mod = await load();
    if (current !== path) return;
    await mod.mount(content, ctx);
  }

  const ctx = {
    get user() { return user; },
    // Reads the user again after a change, so the top bar shows it too.
    async refreshUser() {
      await loadUser();
      markActive();
      return user;
    },
  };

  return { element, show };
}

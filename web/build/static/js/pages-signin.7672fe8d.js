// Sign-in: the password is encrypted under the server's public key before it
// leaves the browser; the token that comes back is kept for this tab.
import { post, call, takeNotice } from './api.08c59f40.js';
import { navigate, safeRedirect } from './nav.00412f7e.js';
import { encryptPassword } from './rsa.9b82a212.js';
import { setToken, clearToken } from './session.bf9a08f7.js';
import { h, setTitle, busy } from './ui.7a8efc32.js';

export async function mount(root) {
  setTitle('登录');
  const code = h('input', { id: 'usercode', name: 'usercode', autocomplete: 'username', required: true, maxlength: 32 });
  const pwd = h('input', { id: 'password', name: 'password', type: 'password', autocomplete: 'current-password', required: true });
  const err = h('p', { class: 'form-error', role: 'alert' });
  const submit = h('button', { type: 'submit', class: 'button wide' }, '登录');
  const notice = takeNotice();
  if (notice) err.textContent = notice;

  const form = h('form', { class: 'card narrow signin', novalidate: true },
    h('div', { class: 'signin-head' },
      h('img', { src: '/static/media/logo.svg', alt: '', class: 'brand-logo' }),
      h('h1', { text: '登录现场管理系统' })),
    h('label', { for: 'usercode' }, '用户编码'), code,
    h('label', { for: 'password' }, '密码'), pwd,
    err, submit,
    h('p', { class: 'signin-links' }, h('a', { href: '/', class: 'link' }, '返回首页')));

  form.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    err.textContent = '';
    const usercode = code.value.trim();
    if (!usercode || !pwd.value) {
      err.textContent = '请输入用户编码和密码';
      return;
    }
    await busy(submit, '正在登录…', async () => {
      let env;
      try {
        const pem = await call('/auth/publickey');
        let secret;
        try {
          secret = encryptPassword(pem, pwd.value);
        } catch {
          err.textContent = '服务器公钥无效，无法加密密码';
          return;
        }
        env = await post('/auth/login', { usercode, password: secret });
      } catch (e) {
        err.textContent = e.message;
        return;
      }
      if (env.status === 0 && typeof env.data === 'string' && env.data) {
        setToken(env.data);
        const target = safeRedirect(new URLSearchParams(location.search).get('redirect')) || '/private/dashboard';
        navigate(target, { replace: true });
      } else {
        clearToken();
        err.textContent = env.statusMsg || '登录失败';
        pwd.value = '';
        pwd.focus();
      }
    });
  });

  root.replaceChildren(h('main', { class: 'page-center signin-page' }, form));
  code.focus();
}

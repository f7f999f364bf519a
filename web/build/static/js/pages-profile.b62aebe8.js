// The user's own page: contact data, description and avatar, and the
// password change. Code, name, department, post and roles are shown only.
import { call } from './api.08c59f40.js';
import { encryptPassword } from './rsa.9b82a212.js';
import { preparePicture, uploadFiles } from './upload.521d57de.js';
import { h, toast, busy } from './ui.7a8efc32.js';

const AVATAR_EDGE = 512;

function field(label, control) {
  return h('div', { class: 'field' }, h('label', { for: control.id }, label), control);
}

function readonly(label, value) {
  return h('div', { class: 'field' }, h('span', { class: 'field-label', text: label }),
    h('span', { class: 'field-value', text: value || '—' }));
}

export async function mount(root, ctx) {
  root.replaceChildren(h('p', { class: 'muted', text: '正在加载…' }));
  // Read afresh: the change stamp must be the latest one for the save.
  const user = await call('/user/userInfo').catch(() => null);
  if (!user) {
    root.replaceChildren(h('section', { class: 'card' }, h('h1', { text: '个人中心' }),
      h('p', { class: 'muted', text: '无法读取个人信息。' })));
    return;
  }
  let ts = user.ts;
  let avatar = user.avatar && user.avatar.fileid > 0 ? { ...user.avatar } : { fileid: 0 };

  const mobile = h('input', { id: 'mobile', name: 'mobile', type: 'tel', maxlength: 32, value: user.mobile || '' });
  const email = h('input', { id: 'email', name: 'email', type: 'email', maxlength: 64, value: user.email || '' });
  const description = h('textarea', { id: 'description', name: 'description', rows: 3, maxlength: 256, value: user.description || '' });
  const picture = h('div', { class: 'avatar-large' });
  const fileInput = h('input', { id: 'avatar-file', type: 'file', accept: 'image/png,image/jpeg,image/gif,image/webp', class: 'visually-hidden' });
  const chooser = h('label', { for: 'avatar-file', class: 'button ghost' }, '更换头像');
  const clearAvatar = h('button', { type: 'button', class: 'button ghost', id: 'avatar-clear' }, '移除头像');
  const save = h('button', { type: 'submit', class: 'button', id: 'profile-save' }, '保存');
  const profileError = h('p', { class: 'form-error', role: 'alert' });

  function showAvatar() {
    const url = avatar.fileid > 0 ? avatar.fileurl : '';
    picture.replaceChildren(url
      ? h('img', { src: url, alt: '头像', id: 'avatar-img' })
      : h('span', { class: 'avatar-letter' }, (user.name || user.code || '?').slice(0, 1)));
    clearAvatar.hidden = !(avatar.fileid > 0);
  }
  showAvatar();

  fileInput.addEventListener('change', async () => {
    const file = fileInput.files && fileInput.files[0];
    fileInput.value = '';
    if (!file) return;
    profileError.textContent = '';
    await busy(save, '正在上传…', async () => {
      try {
        const prepared = await preparePicture(file, AVATAR_EDGE);
        const [stored] = await uploadFiles([prepared]);
        avatar = stored;
        showAvatar();
        toast('头像已上传，保存后生效');
      } catch (e) {
        profileError.textContent = e.message;
      }
    });
  });
  clearAvatar.addEventListener('click', () => {
    avatar = { fileid: 0 };
    showAvatar();
  });

  const profileForm = h('form', { class: 'card', id: 'profile-form', novalidate: true },
    h('h1', { text: '个人中心' }),
    h('div', { class: 'profile-top' },
      picture,
      h('div', { class: 'avatar-actions' }, chooser, fileInput, clearAvatar)),
    h('div', { class: 'grid' },
      readonly('用户编码', user.code),
      readonly('姓名', user.name),
      readonly('部门', user.department && user.department.name),
      readonly('岗位', user.operatingpost && user.operatingpost.name),
      readonly('角色', (user.roles || []).map((r) => r.name).join('、'))),
    h('div', { class: 'grid' }, field('手机', mobile), field('电子邮件', email)),
    field('个人描述', description),
    profileError,
    h('div', { class: 'actions' }, save));

  profileForm.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    profileError.textContent = '';
    const mail = email.value.trim();
    if (mail && !/^[^\s@]+@[^\s@]+$/.test(mail)) {
      profileError.textContent = '电子邮件地址格式不正确';
      return;
    }
    await busy(save, '正在保存…', async () => {
      try {
        const saved = await call('/user/modifyprofile', {
          id: user.id,
          mobile: mobile.value.trim(),
          email: mail,
          description: description.value,
          avatar: { fileid: avatar.fileid || 0 },
          ts,
        });
        if (saved && saved.ts) ts = saved.ts;
        toast('个人信息已保存', 'success');
      } catch (e) {
        profileError.textContent = e.message;
        return;
      }
      try {
        const fresh = await ctx.refreshUser();
        if (fresh && fresh.ts) ts = fresh.ts;
      } catch {
        /* the change is stored; the top bar refreshes on the next load */
      }
    });
  });

  // Password change.
  const oldPwd = h('input', { id: 'old-password', type: 'password', autocomplete: 'current-password' });
  const newPwd = h('input', { id: 'new-password', type: 'password', autocomplete: 'new-password' });
  const confirmPwd = h('input', { id: 'confirm-password', type: 'password', autocomplete: 'new-password' });
  const change = h('button', { type: 'submit', class: 'button', id: 'password-save' }, '修改密码');
  const pwdError = h('p', { class: 'form-error', role: 'alert' });
  const pwdForm = h('form', { class: 'card', id: 'password-form', novalidate: true },
    h('h2', { text: '修改密码' }),
    h('div', { class: 'grid' },
      field('当前密码', oldPwd), field('新密码', newPwd), field('确认新密码', confirmPwd)),
    pwdError,
    h('div', { class: 'actions' }, change));

  pwdForm.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    pwdError.textContent = '';
    if (!oldPwd.value || !newPwd.value || !confirmPwd.value) {
      pwdError.textContent = '请填写当前密码、新密码和确认新密码';
      return;
    }
    if (newPwd.value !== confirmPwd.value) {
      pwdError.textContent = '两次输入的新密码不一致';
      return;
    }
    await busy(change, '正在提交…', async () => {
      try {
        const pem = await call('/auth/publickey');
        await call('/auth/changepwd', {
          id: user.id,
          code: user.code,
          name: user.name,
          password: encryptPassword(pem, oldPwd.value),
          newpwd: encryptPassword(pem, newPwd.value),
          confirmnewpwd: encryptPassword(pem, confirmPwd.value),
        });
      } catch (e) {
        pwdError.textContent = e.message;
        return;
      }
      oldPwd.value = newPwd.value = confirmPwd.value = '';
      toast('密码已修改', 'success');
    });
  });

  root.replaceChildren(h('div', { class: 'stack' }, profileForm, pwdForm));
}

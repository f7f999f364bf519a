// End-to-end tests of the web client in Chromium against the running service:
//   QV_BASE_URL=http://127.0.0.1:PORT QV_ADMIN_PASSWORD=... node --test tests/browser/client.test.mjs
// Screenshots of every screen land in tests/browser/out/.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Api, launch, loadPlaywright, outDir, picture, settings } from './support.mjs';

const WAIT = { timeout: 15000 };
let cfg;
let admin; // the administrator's API session as a mobile client, beside the browser's web session
let adminId;
let browser;
let page;
const pageErrors = [];
const tester = {
  code: `webt${Date.now().toString(36)}`,
  name: `网页测试${Date.now().toString(36).slice(-4)}`,
  password: `Init-${Math.random().toString(36).slice(2, 10)}`,
  newPassword: `新密码-${Math.random().toString(36).slice(2, 10)}`,
};

async function shot(name) {
  await page.screenshot({ path: path.join(outDir, `${name}.png`), fullPage: true });
}

const navLink = (title) => page.locator('nav.sidebar a.nav-link', { hasText: title }).first();
const heading = () => page.locator('#content h1').first();

async function signIn(code, password) {
  await page.locator('#usercode').fill(code);
  await page.locator('#password').fill(password);
  await page.locator('form.signin button[type=submit]').click();
}

// Waits until the signed-in frame shows the page of `pathname`, its calls done.
async function landedOn(pathname) {
  await page.waitForURL((u) => u.pathname === pathname, WAIT);
  await heading().waitFor(WAIT);
}

async function signOut() {
  await page.locator('#signout').click();
  await page.waitForURL((u) => u.pathname === '/auth/signin', WAIT);
}

before(async () => {
  cfg = settings();
  fs.mkdirSync(outDir, { recursive: true });
  admin = new Api(cfg.base);
  await admin.login('admin', cfg.adminPassword);
  adminId = (await admin.ok('/user/userInfo')).id;
  const added = await admin.ok('/user/add', {
    code: tester.code,
    name: tester.name,
    password: await admin.encrypt(tester.password),
    isoperator: 1,
    status: 0,
    locked: 0,
    roles: [{ id: 10001 }],
  });
  tester.id = added.id;

  const { chromium } = loadPlaywright();
  browser = await launch(chromium);
  page = browser.context.pages()[0] || (await browser.context.newPage());
  page.setDefaultTimeout(15000);
  page.on('pageerror', (e) => pageErrors.push(String(e)));
});

after(async () => {
  if (browser) await browser.close();
  if (admin && admin.token) {
    // Leave no test account behind on a database that outlives the run.
    try {
      const users = await admin.ok('/user/list');
      const mine = (users || []).find((u) => u.id === tester.id);
      if (mine) await admin.post('/user/delete', { id: mine.id, ts: mine.ts, code: mine.code });
    } catch { /* best effort */ }
    await admin.post('/auth/logout').catch(() => {});
  }
});

test('landing page shows the system name, introduction and picture', async () => {
  await page.goto(`${cfg.base}/`);
  const land = await admin.post('/land/get');
  const title = page.locator('h1.land-title');
  if (land.status === 0 && land.data.sysnamedisp) {
    await page.locator('h1.land-title', { hasText: land.data.sysnamedisp }).waitFor(WAIT);
    assert.equal(await page.locator('p.land-intro').textContent(), land.data.introtext);
  } else {
    assert.equal(await title.textContent(), '现场管理系统');
  }
  await page.waitForFunction(() => {
    const img = document.querySelector('img.land-picture');
    return img && img.complete && img.naturalWidth > 0;
  }, null, WAIT);
  await shot('01-landing');
});

test('download screen says that no mobile package ships', async () => {
  await page.goto(`${cfg.base}/downloadapp`);
  await page.locator('.download-none').waitFor(WAIT);
  assert.match(await page.locator('.download-none').textContent(), /未附带移动端安装包/);
  await shot('02-downloadapp');
});

test('a private address asks for sign-in and returns there with the menu tree', async () => {
  await page.goto(`${cfg.base}/private/archive/department`);
  await page.waitForURL((u) => u.pathname === '/auth/signin', WAIT);
  await shot('03-signin');
  await signIn('admin', cfg.adminPassword);
  await page.waitForURL((u) => u.pathname === '/private/archive/department', WAIT);
  await heading().filter({ hasText: '部门档案' }).waitFor(WAIT);
  assert.match(await page.locator('#content').textContent(), /尚未在当前版本中提供/);

  // Every menu entry that the service grants is in the tree, under its parent.
  const info = await admin.ok('/user/userInfo');
  const menus = info.menulist;
  assert.ok(menus.length > 10, 'the administrator holds the whole catalogue');
  const shown = await page.$$eval('nav.sidebar .nav-title', (els) => els.map((e) => e.textContent));
  assert.deepEqual(shown.slice().sort(), menus.map((m) => m.title).sort());
  const children = await page.$$eval('details.nav-group[data-path="/private/scene"] a.nav-link', (els) => els.map((a) => a.getAttribute('href')));
  assert.deepEqual(children, menus.filter((m) => m.fatherid === 30).map((m) => m.path));
  await shot('04-shell');
});

test('a reload of a private address keeps the user signed in', async () => {
  await page.goto(`${cfg.base}/private/workOrder/workOrderDoc`);
  await heading().filter({ hasText: '指令单' }).waitFor(WAIT);
  await page.reload();
  await heading().filter({ hasText: '指令单' }).waitFor(WAIT);
  assert.equal(new URL(page.url()).pathname, '/private/workOrder/workOrderDoc');
  assert.equal(await page.locator('nav.sidebar a[aria-current="page"]').textContent().then((t) => t.includes('指令单')), true);
  await shot('05-reloaded');
});

test('profile changes and a new avatar are saved', async () => {
  await navLink('个人中心').click();
  await page.locator('#profile-form').waitFor(WAIT);
  const mobile = `139${String(Date.now()).slice(-8)}`;
  const email = `admin.${Date.now().toString(36)}@example.com`;
  const description = `现场安全负责人 ${Date.now().toString(36)}`;
  await page.locator('#mobile').fill(mobile);
  await page.locator('#email').fill(email);
  await page.locator('#description').fill(description);

  // A new picture is hashed, found unknown and uploaded once.
  const avatar = picture();
  const uploads = [];
  page.on('request', (r) => { if (r.url().endsWith('/api/v1/file/receive')) uploads.push(r); });
  await page.locator('#avatar-file').setInputFiles({ name: 'me.png', mimeType: 'image/png', buffer: avatar });
  await page.locator('.toast', { hasText: '头像已上传' }).waitFor(WAIT);
  assert.equal(uploads.length, 1);
  await page.locator('#profile-save').click();
  await page.locator('.toast', { hasText: '个人信息已保存' }).waitFor(WAIT);

  const saved = await admin.ok('/user/userInfo');
  assert.equal(saved.mobile, mobile);
  assert.equal(saved.email, email);
  assert.equal(saved.description, description);
  assert.ok(saved.avatar.fileid > 0);
  assert.equal(saved.avatar.originfilename, 'me.png');

  // After a reload the page shows what was stored; the same picture again is
  // recognised by its hash and not sent a second time.
  await page.reload();
  await page.locator('#profile-form').waitFor(WAIT);
  assert.equal(await page.locator('#mobile').inputValue(), mobile);
  assert.equal(await page.locator('#description').inputValue(), description);
  await page.waitForFunction(() => document.querySelector('#avatar-img')?.naturalWidth > 0, null, WAIT);
  await page.locator('#avatar-file').setInputFiles({ name: 'again.png', mimeType: 'image/png', buffer: avatar });
  await page.locator('.toast', { hasText: '头像已上传' }).nth(0).waitFor(WAIT);
  assert.equal(uploads.length, 1);
  await page.locator('#profile-save').click();
  await page.locator('.toast', { hasText: '个人信息已保存' }).nth(0).waitFor(WAIT);
  assert.equal((await admin.ok('/user/userInfo')).avatar.fileid, saved.avatar.fileid);
  await shot('06-profile');
});

test('sign-out ends the session and guards private addresses', async () => {
  await signOut();
  await page.goto(`${cfg.base}/private/dashboard`);
  await page.waitForURL((u) => u.pathname === '/auth/signin', WAIT);
  await shot('07-signed-out');
});

test('a user changes the password and signs in with the new one', async () => {
  await signIn(tester.code, tester.password);
  await landedOn('/private/dashboard');
  // The public role grants only the everyday entries.
  assert.equal(await page.locator('nav.sidebar summary').count(), 0);
  await navLink('个人中心').click();
  await page.locator('#password-form').waitFor(WAIT);

  await page.locator('#old-password').fill(tester.password);
  await page.locator('#new-password').fill(tester.newPassword);
  await page.locator('#confirm-password').fill(`${tester.newPassword}x`);
  await page.locator('#password-save').click();
  assert.match(await page.locator('#password-form .form-error').textContent(), /不一致/);

  await page.locator('#confirm-password').fill(tester.newPassword);
  await page.locator('#password-save').click();
  await page.locator('.toast', { hasText: '密码已修改' }).waitFor(WAIT);
  await shot('08-password');
  await signOut();

  await signIn(tester.code, tester.newPassword);
  await landedOn('/private/dashboard');
  await signOut();
});

test('a wrong password shows the service message', async () => {
  await signIn(tester.code, tester.password); // the old one
  const err = page.locator('form.signin .form-error');
  await err.filter({ hasText: /\S/ }).waitFor(WAIT);
  assert.equal(await err.textContent(), '密码错误');
  assert.equal(new URL(page.url()).pathname, '/auth/signin');
  await shot('09-wrong-password');
});

test('a session ended by an administrator returns the page to sign-in at its next call', async () => {
  await signIn('admin', cfg.adminPassword);
  await landedOn('/private/dashboard');
  await admin.ok('/ou/remove', { user: { id: adminId }, clienttype: 'tavrelweb' });

  await navLink('个人中心').click(); // the profile reads the user from the service
  await page.waitForURL((u) => u.pathname === '/auth/signin', WAIT);
  await page.locator('form.signin .form-error', { hasText: '登录凭据已经被管理员销毁' }).waitFor(WAIT);
  assert.equal(await page.evaluate(() => sessionStorage.length), 0);
  await shot('10-session-ended');

  // Signing in again leads back to the page the user was on.
  await signIn('admin', cfg.adminPassword);
  await landedOn('/private/my/profile');
  await page.locator('#profile-form').waitFor(WAIT);
});

test('a sign-in elsewhere on the web ends this session at its next call', async () => {
  const elsewhere = new Api(cfg.base, 'tavrelweb');
  await elsewhere.login('admin', cfg.adminPassword);
  try {
    await page.reload();
    await page.waitForURL((u) => u.pathname === '/auth/signin', WAIT);
    await page.locator('form.signin .form-error', { hasText: '用户已经在其他终端登录' }).waitFor(WAIT);
  } finally {
    await elsewhere.post('/auth/logout');
  }
});

test('a damaged token is refused and leads to sign-in', async () => {
  await signIn('admin', cfg.adminPassword);
  await landedOn('/private/my/profile');
  await page.locator('#profile-form').waitFor(WAIT);
  await page.evaluate(() => {
    const [key] = Object.keys(sessionStorage);
    sessionStorage.setItem(key, `${sessionStorage.getItem(key)}x`);
  });
  await page.reload();
  await page.waitForURL((u) => u.pathname === '/auth/signin', WAIT);
  await page.locator('form.signin .form-error', { hasText: '登录凭据已经过期' }).waitFor(WAIT);
});

test('a call without an answer gives up after 15 seconds and can be retried', async () => {
  await signIn('admin', cfg.adminPassword);
  await landedOn('/private/my/profile');
  await page.locator('#profile-form').waitFor(WAIT);
  await page.clock.install();
  let stalled = 0;
  await page.route('**/api/v1/user/userInfo', () => { stalled++; }); // never answered
  await page.goto(`${cfg.base}/private/dashboard`);
  await page.locator('#content', { hasText: '正在加载' }).waitFor(WAIT);
  await page.clock.fastForward(14000);
  assert.equal(await page.locator('.toast', { hasText: '请求超时' }).count(), 0);
  await page.clock.fastForward(1500);
  await page.locator('.toast', { hasText: '请求超时' }).waitFor(WAIT);
  await shot('11-timeout');
  assert.equal(stalled, 1);
  assert.ok(await page.locator('#signout').isVisible(), 'sign-out stays reachable');

  await page.unroute('**/api/v1/user/userInfo');
  await page.locator('#content button', { hasText: '重试' }).click();
  await heading().filter({ hasText: '首页' }).waitFor(WAIT);
});

test('no script error on any screen', () => {
  assert.deepEqual(pageErrors, []);
});

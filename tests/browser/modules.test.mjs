// The web client's own modules that need no browser: password encryption,
// file hashing, the menu tree, the sign-in redirect and the upload helpers.
//   node --test tests/browser/modules.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { encryptPassword, parsePublicKey } from '../../web/src/static/js/rsa.js';
import { sha256Portable, sha256Hex } from '../../web/src/static/js/sha256.js';
import { buildTree, defaultPath, flatten, normalisePath } from '../../web/src/static/js/menu.js';
import { safeRedirect } from '../../web/src/static/js/nav.js';
import { pictureType, stamp12 } from '../../web/src/static/js/upload.js';

// Undoes the RSA step with the private key and checks the PKCS#1 v1.5 block
// (00 02, at least eight non-zero padding bytes, 00, message) by hand: node
// no longer decrypts that padding itself.
function decryptBlocks(privateKey, k, b64) {
  const buf = Buffer.from(b64, 'base64');
  assert.equal(buf.length % k, 0, 'whole blocks');
  const parts = [];
  for (let off = 0; off < buf.length; off += k) {
    const em = crypto.privateDecrypt({ key: privateKey, padding: crypto.constants.RSA_NO_PADDING }, buf.subarray(off, off + k));
    assert.equal(em.length, k);
    assert.equal(em[0], 0x00);
    assert.equal(em[1], 0x02);
    const sep = em.indexOf(0, 2);
    assert.ok(sep >= 10, 'at least eight padding bytes');
    assert.ok(!em.subarray(2, sep).includes(0), 'padding without zero bytes');
    parts.push(em.subarray(sep + 1));
  }
  return { blocks: buf.length / k, plain: Buffer.concat(parts) };
}

const keys = [1024, 2048, 3072].map((bits) => {
  const { publicKey, privateKey } = crypto.generateKeyPairSync('rsa', { modulusLength: bits });
  return { bits, k: bits / 8, publicKey, privateKey, spki: publicKey.export({ type: 'spki', format: 'pem' }) };
});

test('passwords encrypt to PKCS#1 v1.5 blocks that the private key opens', () => {
  const cases = [
    { name: 'empty', text: '' },
    { name: 'ascii', text: 'Admin-2024!' },
    { name: 'chinese and symbols', text: '安全生产Ω密码' },
    { name: 'exactly one block', bytes: (k) => k - 11 },
    { name: 'one byte over a block', bytes: (k) => k - 10 },
    { name: 'three blocks', bytes: (k) => 2 * (k - 11) + 5 },
  ];
  for (const key of keys) {
    for (const c of cases) {
      const text = c.text ?? 'x'.repeat(c.bytes(key.k));
      const bytes = Buffer.byteLength(text);
      const { blocks, plain } = decryptBlocks(key.privateKey, key.k, encryptPassword(key.spki, text));
      assert.equal(plain.toString('utf8'), text, `${key.bits}: ${c.name}`);
      assert.equal(blocks, Math.max(1, Math.ceil(bytes / (key.k - 11))), `${key.bits}: ${c.name} block count`);
    }
  }
});

test('the same password encrypts differently each time', () => {
  const key = keys[1];
  const a = encryptPassword(key.spki, 'same');
  const b = encryptPassword(key.spki, 'same');
  assert.notEqual(a, b);
  assert.equal(decryptBlocks(key.privateKey, key.k, a).plain.toString(), 'same');
});

test('public keys are read in PKIX and PKCS#1 form; other keys are refused', () => {
  const key = keys[1];
  const pkcs1 = key.publicKey.export({ type: 'pkcs1', format: 'pem' });
  const jwk = key.publicKey.export({ format: 'jwk' });
  const n = BigInt(`0x${Buffer.from(jwk.n, 'base64url').toString('hex')}`);
  for (const pem of [key.spki, pkcs1, key.spki.replace(/\n/g, '\r\n')]) {
    const parsed = parsePublicKey(pem);
    assert.equal(parsed.n, n);
    assert.equal(parsed.e, 65537n);
    assert.equal(parsed.k, 256);
  }
  const ec = crypto.generateKeyPairSync('ec', { namedCurve: 'P-256' }).publicKey.export({ type: 'spki', format: 'pem' });
  for (const bad of [ec, '', 'not a key', '-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----']) {
    assert.throws(() => parsePublicKey(bad), undefined, JSON.stringify(bad.slice(0, 30)));
  }
});

test('file hashes match SHA-256 at block boundaries, with and without WebCrypto', async () => {
  for (const n of [0, 1, 55, 56, 63, 64, 65, 119, 120, 128, 1000, 70000]) {
    const data = new Uint8Array(crypto.randomBytes(n));
    const want = crypto.createHash('sha256').update(data).digest('hex');
    assert.equal(sha256Portable(data), want, `portable, ${n} bytes`);
    assert.equal(await sha256Hex(data), want, `digest, ${n} bytes`);
  }
});

test('menus become a tree ordered by id, without losing entries', () => {
  const list = [
    { id: 9910, fatherid: 0, title: '个人中心', path: '/private/my/profile' },
    { id: 110, fatherid: 30, title: '指令单', path: '/private/workOrder/workOrderDoc' },
    { id: 30, fatherid: 0, title: '现场管理', path: '/private/scene' },
    { id: 30, fatherid: 0, title: '现场管理', path: '/private/scene' },
    { id: 1010, fatherid: 1000, title: '部门档案', path: '/private/archive/department' }, // parent not granted
    { id: 10, fatherid: 0, title: '日程', path: '/private/calendar' },
    { id: 210, fatherid: 30, title: '执行单', path: '/private/execute/executeDoc' },
  ];
  const tree = buildTree(list);
  assert.deepEqual(tree.map((n) => n.id), [10, 30, 1010, 9910]);
  assert.deepEqual(tree[1].children.map((n) => n.id), [110, 210]);
  assert.equal(flatten(tree).length, 6);
  assert.equal(defaultPath(tree), '/private/calendar');
  assert.equal(defaultPath(buildTree([...list, { id: 1, fatherid: 0, title: '首页', path: '/private/dashboard' }])), '/private/dashboard');
  assert.deepEqual(buildTree(null), []);
  assert.equal(defaultPath([]), '');
  assert.equal(normalisePath('/private/my/profile/'), '/private/my/profile');
  assert.equal(normalisePath('/'), '/');
});

test('sign-in returns only to the client\'s own private screens', () => {
  const table = [
    ['/private/my/profile', '/private/my/profile'],
    ['/private', '/private'],
    ['//evil.example/private', ''],
    ['https://evil.example/private/x', ''],
    ['/private/../api/v1/user/list', ''],
    ['/privateer', ''],
    ['/auth/signin', ''],
    [null, ''],
  ];
  for (const [input, want] of table) assert.equal(safeRedirect(input), want, String(input));
});

test('upload helpers: picture type from content, time stamp', () => {
  assert.equal(pictureType(new Uint8Array([0xff, 0xd8, 0xff, 0xe0])), '.jpg');
  assert.equal(pictureType(new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])), '.png');
  assert.equal(pictureType(new Uint8Array([0x47, 0x49, 0x46, 0x38, 0x39, 0x61])), '.gif');
  assert.equal(pictureType(new Uint8Array([0x52, 0x49, 0x46, 0x46])), '');
  assert.equal(stamp12(new Date(2024, 0, 5, 7, 9, 59).getTime()), '202401050709');
});

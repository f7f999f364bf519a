// RSA encryption with PKCS#1 v1.5 padding (RFC 8017, 7.2.1), used to send
// passwords under the server's public key. Browsers' WebCrypto offers RSA only
// with OAEP, and the service expects v1.5, so the padding and the modular
// exponentiation are done here with BigInt.

const te = new TextEncoder();

// --- PEM and DER -------------------------------------------------------------

function base64ToBytes(b64) {
  const bin = atob(b64.replace(/[\s\r\n]+/g, ''));
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

export function bytesToBase64(bytes) {
  let bin = '';
  const step = 0x8000;
  for (let i = 0; i < bytes.length; i += step) {
    bin += String.fromCharCode.apply(null, bytes.subarray(i, i + step));
  }
  return btoa(bin);
}

// Reads one DER element (tag, length, contents) at `pos`.
function derElement(buf, pos) {
  if (pos + 2 > buf.length) throw new Error('DER: truncated');
  const tag = buf[pos];
  let len = buf[pos + 1];
  let p = pos + 2;
  if (len & 0x80) {
    const n = len & 0x7f;
    if (n === 0 || n > 4 || p + n > buf.length) throw new Error('DER: bad length');
    len = 0;
    for (let i = 0; i < n; i++) len = len * 256 + buf[p + i];
    p += n;
  }
  if (p + len > buf.length) throw new Error('DER: truncated');
  return { tag, start: p, end: p + len, next: p + len };
}

// Children of a constructed element.
function derChildren(buf, el) {
  const out = [];
  let p = el.start;
  while (p < el.end) {
    const c = derElement(buf, p);
    out.push(c);
    p = c.next;
  }
  return out;
}

function derInteger(buf, el) {
  if (el.tag !== 0x02) throw new Error('DER: INTEGER expected');
  let hex = '';
  for (let i = el.start; i < el.end; i++) hex += buf[i].toString(16).padStart(2, '0');
  return hex ? BigInt('0x' + hex) : 0n;
}

const RSA_OID = '2a864886f70d010101'; // 1.2.840.113549.1.1.1

// RSAPublicKey ::= SEQUENCE { modulus INTEGER, publicExponent INTEGER }
function parsePkcs1(buf, el) {
  if (el.tag !== 0x30) throw new Error('RSA key: SEQUENCE expected');
  const [n, e] = derChildren(buf, el);
  if (!n || !e) throw new Error('RSA key: modulus and exponent expected');
  return { n: derInteger(buf, n), e: derInteger(buf, e) };
}

// SubjectPublicKeyInfo ::= SEQUENCE { AlgorithmIdentifier, BIT STRING }
function parseSpki(buf, el) {
  if (el.tag !== 0x30) throw new Error('public key: SEQUENCE expected');
  const [alg, bits] = derChildren(buf, el);
  if (!alg || alg.tag !== 0x30 || !bits || bits.tag !== 0x03) throw new Error('public key: unknown form');
  const oid = derChildren(buf, alg)[0];
  let oidHex = '';
  for (let i = oid.start; i < oid.end; i++) oidHex += buf[i].toString(16).padStart(2, '0');
  if (oid.tag !== 0x06 || oidHex !== RSA_OID) throw new Error('public key: not an RSA key');
  if (buf[bits.start] !== 0) throw new Error('public key: unused bits');
  return parsePkcs1(buf, derElement(buf, bits.start + 1));
}

// Accepts the PEM forms a server may hand out: "PUBLIC KEY" (PKIX) and
// "RSA PUBLIC KEY" (PKCS#1).
export function parsePublicKey(pem) {
  const m = /-----BEGIN ([A-Z ]+)-----([\s\S]*?)-----END \1-----/.exec(String(pem));
  if (!m) throw new Error('public key: no PEM block');
  const der = base64ToBytes(m[2]);
  const top = derElement(der, 0);
  const key = m[1] === 'RSA PUBLIC KEY' ? parsePkcs1(der, top) : parseSpki(der, top);
  if (key.n <= 0n || key.e <= 0n) throw new Error('public key: invalid numbers');
  let k = 0;
  for (let v = key.n; v > 0n; v >>= 8n) k++;
  if (k < 64) throw new Error('public key: modulus too small');
  return { n: key.n, e: key.e, k };
}

// --- RSA ---------------------------------------------------------------------

function modPow(base, exp, mod) {
  let result = 1n;
  base %= mod;
  while (exp > 0n) {
    if (exp & 1n) result = (result * base) % mod;
    base = (base * base) % mod;
    exp >>= 1n;
  }
  return result;
}

function randomNonZero(len) {
  const out = new Uint8Array(len);
  let filled = 0;
  const buf = new Uint8Array(len + 16);
  while (filled < len) {
    crypto.getRandomValues(buf);
    for (let i = 0; i < buf.length && filled < len; i++) {
      if (buf[i] !== 0) out[filled++] = buf[i];
    }
  }
  return out;
}

// One block: EM = 0x00 || 0x02 || PS (non-zero, at least 8 bytes) || 0x00 || M.
function encryptBlock(key, msg) {
  const { n, e, k } = key;
  if (msg.length > k - 11) throw new Error('message too long for one block');
  const em = new Uint8Array(k);
  em[1] = 0x02;
  em.set(randomNonZero(k - msg.length - 3), 2);
  em.set(msg, k - msg.length);
  let hex = '';
  for (const b of em) hex += b.toString(16).padStart(2, '0');
  const c = modPow(BigInt('0x' + hex), e, n);
  const chex = c.toString(16).padStart(k * 2, '0');
  const out = new Uint8Array(k);
  for (let i = 0; i < k; i++) out[i] = parseInt(chex.substr(i * 2, 2), 16);
  return out;
}

// Encrypts the bytes block by block (k − 11 bytes of plaintext per block) and
// joins the ciphertext blocks. An empty plaintext still gives one block.
export function encryptBytes(key, data) {
  const chunk = key.k - 11;
  const blocks = [];
  for (let off = 0; off < data.length || blocks.length === 0; off += chunk) {
    blocks.push(encryptBlock(key, data.subarray(off, off + chunk)));
  }
  const out = new Uint8Array(blocks.length * key.k);
  blocks.forEach((b, i) => out.set(b, i * key.k));
  return out;
}

// The wire form of a password: base64 of the ciphertext of its UTF-8 bytes.
export function encryptPassword(pem, password) {
  const key = typeof pem === 'string' ? parsePublicKey(pem) : pem;
  return bytesToBase64(encryptBytes(key, te.encode(password)));
}

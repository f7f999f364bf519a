// Shared helpers of the browser tests: the service's API as a client sees it
// (the password encrypted with the web client's own RSA module), and the
// Chromium launch with a fresh profile.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';
import { encryptPassword } from '../../web/src/static/js/rsa.js';

export const here = path.dirname(fileURLToPath(import.meta.url));
export const repo = path.resolve(here, '../..');
export const outDir = path.join(here, 'out');

export function settings() {
  const base = (process.env.QV_BASE_URL || '').replace(/\/+$/, '');
  const adminPassword = process.env.QV_ADMIN_PASSWORD || '';
  if (!base || !adminPassword) {
    throw new Error('QV_BASE_URL (the running service, e.g. http://127.0.0.1:8080) and QV_ADMIN_PASSWORD must be set');
  }
  return { base, adminPassword };
}

export class Api {
  constructor(base, clientType = 'tavrelmob') {
    this.base = base;
    this.clientType = clientType;
    this.token = '';
  }

  async post(action, body = {}) {
    const headers = { 'Content-Type': 'application/json', XClientType: this.clientType };
    if (this.token) headers.Authorization = `Bearer ${this.token}`;
    const res = await fetch(`${this.base}/api/v1${action}`, {
      method: 'POST', headers, body: JSON.stringify(body), signal: AbortSignal.timeout(15000),
    });
    const text = await res.text();
    try {
      return JSON.parse(text);
    } catch {
      throw new Error(`${action}: HTTP ${res.status}, not an envelope: ${text.slice(0, 120)}`);
    }
  }

  // Expects code 1000 and status 0; returns data.
  async ok(action, body) {
    const env = await this.post(action, body);
    if (env.code !== 1000 || env.status !== 0) {
      throw new Error(`${action}: code ${env.code}, status ${env.status}, ${JSON.stringify(env.msg)} ${env.statusMsg}`);
    }
    return env.data;
  }

  async encrypt(password) {
    return encryptPassword(await this.ok('/auth/publickey'), password);
  }

  async login(usercode, password) {
    this.token = '';
    this.token = await this.ok('/auth/login', { usercode, password: await this.encrypt(password) });
    return this.token;
  }
}

export async function launch(chromium) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-browser-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.QV_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    viewport: { width: 1280, height: 800 },
    locale: 'zh-CN',
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
  });
  return {
    context,
    async close() {
      await context.close().catch(() => {});
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

export function loadPlaywright() {
  const require = createRequire(path.join(repo, 'tools', 'package.json'));
  return require('playwright-core');
}

// A small PNG of one colour with a frame, distinct per call, so that its hash
// is new to the service.
export function picture(size = 48) {
  const [r, g, b] = [Math.random() * 255, Math.random() * 255, Math.random() * 255].map(Math.floor);
  const rows = [];
  for (let y = 0; y < size; y++) {
    const row = Buffer.alloc(1 + size * 3);
    for (let x = 0; x < size; x++) {
      const edge = x < 4 || y < 4 || x >= size - 4 || y >= size - 4;
      row.set(edge ? [255, 255, 255] : [r, g, b], 1 + x * 3);
    }
    rows.push(row);
  }
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(zlib.crc32 ? zlib.crc32(body) : crc32(body));
    return Buffer.concat([len, body, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr), chunk('IDAT', zlib.deflateSync(Buffer.concat(rows))), chunk('IEND', Buffer.alloc(0)),
  ]);
}

function crc32(buf) {
  let c = 0xffffffff;
  for (const byte of buf) {
    c ^= byte;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  }
  return (c ^ 0xffffffff) >>> 0;
}

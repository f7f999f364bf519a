#!/usr/bin/env node
// Builds the web client from web/src into the folder that the service embeds
// (web/build unless another folder is named):
//   node web/build.mjs [OUT_DIR] [--force]
// Scripts and style sheets get a content hash in their names so that a browser
// never mixes files of two builds; every import between scripts is rewritten
// to the hashed name. The icons are drawn here, so the source holds no binary.
// Plain node, no packages.
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';

const here = path.dirname(fileURLToPath(import.meta.url));
const SRC = path.join(here, 'src');

function fail(msg) {
  console.error(`build: ${msg}`);
  process.exit(1);
}

function listFiles(dir, base = dir) {
  const out = [];
  for (const ent of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, ent.name);
    if (ent.isDirectory()) out.push(...listFiles(full, base));
    else if (ent.isFile()) out.push(path.relative(base, full).split(path.sep).join('/'));
  }
  return out.sort();
}

const hash8 = (data) => createHash('sha256').update(data).digest('hex').slice(0, 8);

// --- scripts -------------------------------------------------------------------

const IMPORT_RE = /(\bfrom\s*|\bimport\s*\(\s*|\bimport\s+)(['"])(\.{1,2}\/[^'"]+)\2/g;

function buildScripts(files) {
  const mods = new Map(); // src path (static/js/...) -> { text, deps }
  for (const f of files.filter((p) => p.startsWith('static/js/') && p.endsWith('.js'))) {
    mods.set(f, { text: fs.readFileSync(path.join(SRC, f), 'utf8') });
  }
  const outName = new Map();
  const state = new Map();
  const resolve = (from, target) => path.posix.normalize(path.posix.join(path.posix.dirname(from), target));
  function visit(f, trail) {
    if (state.get(f) === 'done') return;
    if (state.get(f) === 'busy') fail(`import cycle: ${[...trail, f].join(' -> ')}`);
    state.set(f, 'busy');
    const mod = mods.get(f);
    for (const m of mod.text.matchAll(IMPORT_RE)) {
      const dep = resolve(f, m[3]);
      if (!mods.has(dep)) fail(`${f}: import of missing module ${m[3]}`);
      visit(dep, [...trail, f]);
    }
    mod.out = mod.text.replace(IMPORT_RE, (all, lead, q, target) => `${lead}${q}./${outName.get(resolve(f, target))}${q}`);
    const flat = f.slice('static/js/'.length, -'.js'.length).replace(/\//g, '-');
    outName.set(f, `${flat}.${hash8(mod.out)}.js`);
    state.set(f, 'done');
  }
  for (const f of mods.keys()) visit(f, []);
  if (!mods.has('static/js/main.js')) fail('static/js/main.js is missing');
  return [...mods].map(([f, m]) => ({ src: f, dest: `static/js/${outName.get(f)}`, data: m.out }));
}

// --- icons ---------------------------------------------------------------------

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function pngChunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
}
function encodePng(size, rgba) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr.set([8, 6, 0, 0, 0], 8); // 8-bit RGBA, no interlace
  const raw = Buffer.alloc(size * (size * 4 + 1));
  for (let y = 0; y < size; y++) rgba.copy(raw, y * (size * 4 + 1) + 1, y * size * 4, (y + 1) * size * 4);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk('IHDR', ihdr),
    pngChunk('IDAT', zlib.deflateSync(raw, { level: 9 })),
    pngChunk('IEND', Buffer.alloc(0)),
  ]);
}

// The logo (a shield with a tick, as in static/media/logo.svg) on a 64-unit grid.
function shieldInside(x, y, inset) {
  const dx = Math.abs(x - 32);
  const half = 24 - inset;
  if (dx > half) return false;
  const top = 4 + inset + (dx / 24) * 9;
  const bottom = 30 + (30 - inset * 1.2) * Math.sqrt(Math.max(0, 1 - (dx / half) ** 2));
  return y >= top && y <= bottom;
}
function segDist(px, py, ax, ay, bx, by) {
  const vx = bx - ax, vy = by - ay;
  const t = Math.max(0, Math.min(1, ((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy)));
  return Math.hypot(px - ax - t * vx, py - ay - t * vy);
}
function logoPixel(x, y) {
  if (!shieldInside(x, y, 0)) return null;
  if (Math.min(segDist(x, y, 21, 32, 29, 40), segDist(x, y, 29, 40, 44, 24)) <= 3) return [255, 255, 255];
  return shieldInside(x, y, 6) ? [0x2f, 0x7f, 0xd8] : [0x1f, 0x5f, 0xa8];
}
function drawLogo(size) {
  const rgba = Buffer.alloc(size * size * 4);
  const ss = 4;
  for (let py = 0; py < size; py++) {
    for (let px = 0; px < size; px++) {
      let r = 0, g = 0, b = 0, a = 0;
      for (let sy = 0; sy < ss; sy++) {
        for (let sx = 0; sx < ss; sx++) {
          const c = logoPixel(((px + (sx + 0.5) / ss) / size) * 64, ((py + (sy + 0.5) / ss) / size) * 64);
          if (c) { r += c[0]; g += c[1]; b += c[2]; a++; }
        }
      }
      const i = (py * size + px) * 4;
      if (a) rgba.set([Math.round(r / a), Math.round(g / a), Math.round(b / a), Math.round((a / (ss * ss)) * 255)], i);
    }
  }
  return encodePng(size, rgba);
}
function encodeIco(pngs) {
  const head = Buffer.alloc(6 + 16 * pngs.length);
  head.writeUInt16LE(0, 0);
  head.writeUInt16LE(1, 2);
  head.writeUInt16LE(pngs.length, 4);
  let offset = head.length;
  pngs.forEach(({ size, data }, i) => {
    const e = 6 + i * 16;
    head[e] = size >= 256 ? 0 : size;
    head[e + 1] = size >= 256 ? 0 : size;
    head.writeUInt16LE(1, e + 4); // planes
    head.writeUInt16LE(32, e + 6); // bits per pixel
    head.writeUInt32LE(data.length, e + 8);
    head.writeUInt32LE(offset, e + 12);
    offset += data.length;
  });
  return Buffer.concat([head, ...pngs.map((p) => p.data)]);
}

// --- the build -------------------------------------------------------------------

function prepareOut(out, force) {
  if (fs.existsSync(out)) {
    const entries = fs.readdirSync(out);
    const ours = entries.includes('asset-manifest.json');
    if (entries.length && !ours && !force) {
      fail(`${out} holds files of another kind; name an empty folder or add --force`);
    }
    fs.rmSync(out, { recursive: true, force: true });
  }
  fs.mkdirSync(out, { recursive: true });
}

function main() {
  const args = process.argv.slice(2);
  const force = args.includes('--force');
  const out = path.resolve(args.find((a) => !a.startsWith('--')) || path.join(here, 'build'));
  if (out === SRC || out.startsWith(SRC + path.sep)) fail('the output folder must lie outside web/src');

  const files = listFiles(SRC);
  const outputs = []; // { dest, data, logical }
  const rename = new Map(); // /static/... source path -> /static/... built path

  for (const s of buildScripts(files)) {
    outputs.push({ dest: s.dest, data: s.data, logical: s.src.slice('static/js/'.length) });
    rename.set(`/${s.src}`, `/${s.dest}`);
  }
  for (const f of files.filter((p) => p.startsWith('static/css/') && p.endsWith('.css'))) {
    const data = fs.readFileSync(path.join(SRC, f));
    const dest = f.replace(/\.css$/, `.${hash8(data)}.css`);
    outputs.push({ dest, data, logical: f.slice('static/css/'.length) });
    rename.set(`/${f}`, `/${dest}`);
  }
  for (const f of files) {
    if (/^static\/(js|css)\//.test(f) && /\.(js|css)$/.test(f)) continue;
    let data = fs.readFileSync(path.join(SRC, f));
    if (f === 'index.html') {
      data = data.toString('utf8').replace(/\b(src|href)="(\/static\/(?:js|css)\/[^"]+)"/g, (all, attr, p) => {
        if (!rename.has(p)) fail(`index.html names ${p}, which the build does not have`);
        return `${attr}="${rename.get(p)}"`;
      });
    }
    outputs.push({ dest: f, data, logical: f });
  }
  if (!files.includes('index.html')) fail('index.html is missing');
  if (!files.includes('favicon.ico')) {
    outputs.push({ dest: 'favicon.ico', logical: 'favicon.ico',
      data: encodeIco([16, 32, 64].map((size) => ({ size, data: drawLogo(size) }))) });
  }
  if (!files.includes('logo192.png')) outputs.push({ dest: 'logo192.png', logical: 'logo192.png', data: drawLogo(192) });

  const manifest = { files: {}, entrypoints: [rename.get('/static/css/main.css'), rename.get('/static/js/main.js')].filter(Boolean).map((p) => p.slice(1)) };
  for (const o of outputs) manifest.files[o.logical] = `/${o.dest}`;
  outputs.push({ dest: 'asset-manifest.json', data: `${JSON.stringify(manifest, null, 2)}\n` });

  prepareOut(out, force);
  for (const o of outputs) {
    const full = path.join(out, o.dest);
    fs.mkdirSync(path.dirname(full), { recursive: true });
    fs.writeFileSync(full, o.data);
  }
  console.log(`build: ${outputs.length} files in ${out}`);
}

main();

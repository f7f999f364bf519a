// The build of the web client: the paths the service serves, hashed scripts
// whose imports all resolve, a repeatable result, and no harm to a folder
// that is not a build.
//   node --test tests/browser/build.test.mjs
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { repo } from './support.mjs';

const script = path.join(repo, 'web', 'build.mjs');
let tmp;
let out;

function build(dir, ...extra) {
  return spawnSync(process.execPath, [script, dir, ...extra], { encoding: 'utf8' });
}

function files(dir, base = dir) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const full = path.join(dir, e.name);
    return e.isDirectory() ? files(full, base) : [path.relative(base, full).split(path.sep).join('/')];
  }).sort();
}

before(() => {
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-webbuild-'));
  out = path.join(tmp, 'build');
  execFileSync(process.execPath, [script, out]);
});

after(() => fs.rmSync(tmp, { recursive: true, force: true }));

test('the build holds the served paths and the entry page names existing files', () => {
  const all = files(out);
  for (const p of ['index.html', 'manifest.json', 'asset-manifest.json', 'robots.txt', 'favicon.ico', 'logo192.png', 'static/media/logo.svg']) {
    assert.ok(all.includes(p), p);
  }
  const html = fs.readFileSync(path.join(out, 'index.html'), 'utf8');
  const refs = [...html.matchAll(/(?:src|href)="(\/[^"]*)"/g)].map((m) => m[1]);
  assert.ok(refs.some((r) => /^\/static\/js\/main\.[0-9a-f]{8}\.js$/.test(r)), 'hashed main script');
  assert.ok(refs.some((r) => /^\/static\/css\/main\.[0-9a-f]{8}\.css$/.test(r)), 'hashed style sheet');
  for (const r of refs) assert.ok(all.includes(r.slice(1)), `index.html names ${r}`);

  const manifest = JSON.parse(fs.readFileSync(path.join(out, 'asset-manifest.json'), 'utf8'));
  for (const p of Object.values(manifest.files)) assert.ok(all.includes(p.slice(1)), `asset manifest names ${p}`);
  for (const p of manifest.entrypoints) assert.ok(all.includes(p), `entry point ${p}`);
  assert.equal(Object.keys(manifest.files).length, all.length - 1);
});

test('every import between scripts names a built script', () => {
  const scripts = files(out).filter((p) => p.startsWith('static/js/'));
  assert.ok(scripts.length > 5);
  for (const s of scripts) {
    assert.match(s, /^static\/js\/[\w-]+\.[0-9a-f]{8}\.js$/);
    const text = fs.readFileSync(path.join(out, s), 'utf8');
    for (const m of text.matchAll(/(?:from\s*|import\s*\(\s*|import\s+)['"]([^'"]+)['"]/g)) {
      assert.match(m[1], /^\.\/[\w-]+\.[0-9a-f]{8}\.js$/, `${s} imports ${m[1]}`);
      assert.ok(scripts.includes(`static/js/${m[1].slice(2)}`), `${s} imports ${m[1]}`);
    }
  }
});

test('icons are real PNG and ICO pictures of the right sizes', () => {
  const png = fs.readFileSync(path.join(out, 'logo192.png'));
  assert.equal(png.subarray(1, 4).toString(), 'PNG');
  assert.equal(png.readUInt32BE(16), 192);
  assert.equal(png.readUInt32BE(20), 192);
  const ico = fs.readFileSync(path.join(out, 'favicon.ico'));
  assert.equal(ico.readUInt16LE(2), 1);
  const count = ico.readUInt16LE(4);
  const sizes = [];
  for (let i = 0; i < count; i++) {
    const e = 6 + i * 16;
    sizes.push(ico[e]);
    const off = ico.readUInt32LE(e + 12);
    assert.equal(ico.subarray(off + 1, off + 4).toString(), 'PNG');
    assert.ok(off + ico.readUInt32LE(e + 8) <= ico.length);
  }
  assert.deepEqual(sizes, [16, 32, 64]);
});

test('a second build gives the same files; a folder of other files is left alone', () => {
  const again = path.join(tmp, 'again');
  assert.equal(build(again).status, 0);
  const a = files(out);
  assert.deepEqual(files(again), a);
  for (const p of a) assert.ok(fs.readFileSync(path.join(out, p)).equals(fs.readFileSync(path.join(again, p))), p);

  // Rebuilding over an earlier build replaces it.
  fs.writeFileSync(path.join(again, 'stale.txt'), 'x');
  assert.equal(build(again).status, 0);
  assert.ok(!fs.existsSync(path.join(again, 'stale.txt')));

  const foreign = path.join(tmp, 'foreign');
  fs.mkdirSync(foreign);
  fs.writeFileSync(path.join(foreign, 'keep.txt'), 'mine');
  const r = build(foreign);
  assert.notEqual(r.status, 0);
  assert.match(r.stderr, /--force/);
  assert.equal(fs.readFileSync(path.join(foreign, 'keep.txt'), 'utf8'), 'mine');
});


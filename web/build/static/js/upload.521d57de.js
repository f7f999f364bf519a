// File uploads: every file is hashed first, the service is asked which hashes
// it already stores, and only the unknown files are sent. Results come back
// in the order of the input.
import { call } from './api.08c59f40.js';
import { sha256Hex } from './sha256.b484612c.js';

export const MAX_PICTURE_BYTES = 5 * 1024 * 1024;

// The picture type from the first bytes, as the service records it.
export function pictureType(bytes) {
  if (bytes.length >= 3 && bytes[0] === 0xff && bytes[1] === 0xd8 && bytes[2] === 0xff) return '.jpg';
  if (bytes.length >= 8 && bytes[0] === 0x89 && bytes[1] === 0x50 && bytes[2] === 0x4e && bytes[3] === 0x47) return '.png';
  if (bytes.length >= 4 && bytes[0] === 0x47 && bytes[1] === 0x49 && bytes[2] === 0x46 && bytes[3] === 0x38) return '.gif';
  return '';
}

// Twelve digits, year to minute, in local time.
export function stamp12(ms) {
  const d = new Date(ms);
  const p = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}${p(d.getMonth() + 1)}${p(d.getDate())}${p(d.getHours())}${p(d.getMinutes())}`;
}

// items: [{ blob, name, filetype, isimage, modified }] → File records.
export async function uploadFiles(items) {
  const prepared = [];
  for (let i = 0; i < items.length; i++) {
    const it = items[i];
    const bytes = new Uint8Array(await it.blob.arrayBuffer());
    prepared.push({ ...it, filekey: i, filehash: await sha256Hex(bytes) });
  }
  const known = await call('/file/getfilesbyhash',
    prepared.map((p) => ({ filekey: p.filekey, filehash: p.filehash })));
  const result = new Array(prepared.length).fill(null);
  for (const f of Array.isArray(known) ? known : []) {
    if (f && f.fileid > 0 && result[f.filekey] === null && prepared[f.filekey]) result[f.filekey] = f;
  }
  const missing = prepared.filter((p) => result[p.filekey] === null);
  if (missing.length) {
    const form = new FormData();
    for (const p of missing) form.append('files', p.blob, p.name);
    const fields = {
      filekey: (p) => String(p.filekey),
      filetype: (p) => p.filetype,
      filename: (p) => p.name,
      isimage: (p) => (p.isimage ? '1' : '0'),
      filehash: (p) => p.filehash,
      model: () => '',
      latitude: () => '0',
      longitude: () => '0',
      DateTimeOriginal: (p) => stamp12(p.modified || Date.now()),
      source: () => 'browser',
    };
    for (const [field, value] of Object.entries(fields)) {
      for (const p of missing) form.append(field, value(p));
    }
    const stored = await call('/file/receive', null, { form });
    for (const f of Array.isArray(stored) ? stored : []) {
      if (f && f.fileid > 0 && prepared[f.filekey]) result[f.filekey] = f;
    }
  }
  if (result.some((f) => f === null)) throw new Error('部分文件没有上传成功');
  return result;
}

// Pictures are scaled down to at most `edge` pixels on the longer side before
// they are uploaded; small JPEG, PNG and GIF files go up unchanged.
export async function preparePicture(file, edge) {
  if (file.size > MAX_PICTURE_BYTES) throw new Error('图片不能超过 5 MB');
  const head = new Uint8Array(await file.slice(0, 16).arrayBuffer());
  const type = pictureType(head);
  let bitmap;
  try {
    bitmap = await createImageBitmap(file);
  } catch {
    throw new Error('无法识别的图片文件');
  }
  const { width, height } = bitmap;
  if (type && width <= edge && height <= edge) {
    bitmap.close();
    return { blob: file, name: file.name, filetype: type, isimage: true, modified: file.lastModified };
  }
  const scale = Math.min(1, edge / Math.max(width, height));
  const canvas = document.createElement('canvas');
  canvas.width = Math.max(1, Math.round(width * scale));
  canvas.height = Math.max(1, Math.round(height * scale));
  canvas.getContext('2d').drawImage(bitmap, 0, 0, canvas.width, canvas.height);
  bitmap.close();
  const png = type === '.png' || type === '.gif';
  const blob = await new Promise((resolve) => canvas.toBlob(resolve, png ? 'image/png' : 'image/jpeg', 0.9));
  if (!blob) throw new Error('图片处理失败');
  const ext = png ? '.png' : '.jpg';
  const base = String(file.name || 'picture').replace(/\.[^.]*$/, '');
  return { blob, name: base + ext, filetype: ext, isimage: true, modified: file.lastModified };
}

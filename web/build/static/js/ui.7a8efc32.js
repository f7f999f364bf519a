// Small DOM helpers and the message area shared by every screen.

export function h(tag, attrs, ...children) {
  const el = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (v === undefined || v === null || v === false) continue;
    if (k === 'class') el.className = v;
    else if (k === 'text') el.textContent = v;
    else if (k === 'value') el.value = v;
    else if (k.startsWith('on') && typeof v === 'function') el.addEventListener(k.slice(2), v);
    else if (k in el && typeof v !== 'string') el[k] = v;
    else el.setAttribute(k, v === true ? '' : String(v));
  }
  for (const c of children.flat()) {
    if (c === undefined || c === null || c === false) continue;
    el.append(c instanceof Node ? c : document.createTextNode(String(c)));
  }
  return el;
}

// Turns a reply's `msg` into text: validation failures come as a map from
// field to message.
export function messageText(msg) {
  if (msg === undefined || msg === null) return '';
  if (typeof msg === 'string') return msg;
  if (typeof msg === 'object' && !Array.isArray(msg)) {
    const vals = Object.values(msg).filter((v) => typeof v === 'string');
    if (vals.length) return vals.join('；');
  }
  return JSON.stringify(msg);
}

let toastBox = null;

export function toast(text, kind = 'info') {
  if (!text) return;
  if (!toastBox) {
    toastBox = h('div', { class: 'toasts', role: 'status', 'aria-live': 'polite' });
    document.body.append(toastBox);
  }
  const item = h('div', { class: `toast toast-${kind}`, 'data-kind': kind }, text);
  toastBox.append(item);
  setTimeout(() => item.remove(), kind === 'error' ? 8000 : 4000);
}

export function setTitle(part) {
  document.title = part ? `${part} - 现场管理系统` : '现场管理系统';
}

// Disables a button while an action runs, whatever its outcome.
export async function busy(button, label, fn) {
  const old = button.textContent;
  button.disabled = true;
  if (label) button.textContent = label;
  try {
    return await fn();
  } finally {
    button.disabled = false;
    button.textContent = old;
  }
}

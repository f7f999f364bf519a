// Every call of the service's API goes through here: POST with JSON (or a
// multipart form), the client type and the token, a 15-second limit, and one
// way of reading the reply envelope {code, status, statusMsg, msg, data}.
import { getToken, clearToken } from './session.bf9a08f7.js';
import { navigate } from './nav.00412f7e.js';
import { toast, messageText } from './ui.7a8efc32.js';

export const CLIENT_TYPE = 'tavrelweb';
export const TIMEOUT_MS = 15000;
const CODE_OK = 1000;
// The token was refused or the session ended: sign in again.
const SESSION_CODES = new Set([1100, 1101, 1104, 1105]);

export class ApiError extends Error {
  constructor(message, kind, envelope) {
    super(message);
    this.kind = kind; // 'network' | 'reply' | 'session' | 'code' | 'status'
    this.envelope = envelope || null;
  }
}

let notice = '';
// The message that ended the last session, for the sign-in screen to show once.
export function takeNotice() {
  const n = notice;
  notice = '';
  return n;
}

function endSession(msg) {
  clearToken();
  const here = location.pathname;
  if (here === '/auth/signin') return; // an earlier failed call already led the way here
  notice = msg;
  toast(msg, 'error');
  const back = here.startsWith('/private') ? `?redirect=${encodeURIComponent(here)}` : '';
  navigate(`/auth/signin${back}`, { replace: true });
}

// Sends one call and returns the envelope when its code is 1000.
// Options: form (FormData body), raw (return any envelope, report only
// transport failures), silent (no messages on screen).
export async function post(action, body, { form, raw = false, silent = false } = {}) {
  const headers = { XClientType: CLIENT_TYPE };
  const token = getToken();
  if (token) headers.Authorization = `Bearer ${token}`;
  let payload;
  if (form) {
    payload = form;
  } else {
    headers['Content-Type'] = 'application/json';
    payload = JSON.stringify(body === undefined ? {} : body);
  }
  const fail = (msg, kind, env) => {
    if (!silent) toast(msg, 'error');
    return new ApiError(msg, kind, env);
  };

  const ctrl = new AbortController();
  const timer = setTimeout(() => ctrl.abort(), TIMEOUT_MS);
  let res;
  let text;
  try {
    res = await fetch(`/api/v1${action}`, {
      method: 'POST',
      headers,
      body: payload,
      signal: ctrl.signal,
      cache: 'no-store',
      credentials: 'same-origin',
    });
    text = await res.text();
  } catch {
    throw fail(ctrl.signal.aborted ? '请求超时，请稍后重试' : '无法连接服务器，请检查网络', 'network');
  } finally {
    clearTimeout(timer);
  }
  if (!res.ok) throw fail(`服务器错误（HTTP ${res.status}）`, 'reply');
  let env;
  try {
    env = JSON.parse(text);
  } catch {
    env = null;
  }
  if (!env || typeof env !== 'object' || typeof env.code !== 'number') {
    throw fail('服务器的应答无法识别', 'reply');
  }
  if (env.code === CODE_OK || raw) return env;

  const msg = messageText(env.msg) || `请求失败（${env.code}）`;
  if (SESSION_CODES.has(env.code)) {
    if (silent) clearToken();
    else endSession(msg);
    throw new ApiError(msg, 'session', env);
  }
  throw fail(msg, 'code', env);
}

// Like post, and also requires status 0; any other status shows its text.
export async function call(action, body, opts = {}) {
  const env = await post(action, body, opts);
  if (env.status !== 0) {
    const msg = messageText(env.statusMsg) || `操作未完成（${env.status}）`;
    if (!opts.silent) toast(msg, 'error');
    throw new ApiError(msg, 'status', env);
  }
  return env.data;
}

// The sign-in token lives for the browser tab only: a reload keeps the user
// signed in, a new tab or a closed browser asks for the password again.
const KEY = 'qv.token';

export function getToken() {
  try {
    return sessionStorage.getItem(KEY) || '';
  } catch {
    return '';
  }
}

export function setToken(token) {
  sessionStorage.setItem(KEY, token);
}

export function clearToken() {
  try {
    sessionStorage.removeItem(KEY);
  } catch {
    /* storage unavailable: nothing kept */
  }
}

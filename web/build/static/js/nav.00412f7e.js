// Client-side navigation: history entries plus one render callback, so that
// modules can move the user without importing the router itself.
let renderer = () => {};

export function setRenderer(fn) {
  renderer = fn;
}

export function navigate(url, { replace = false } = {}) {
  if (replace) history.replaceState(null, '', url);
  else history.pushState(null, '', url);
  renderer();
}

// Where to go after sign-in: only paths of the client's own screens, so that a
// crafted link cannot send the user to another site.
export function safeRedirect(target) {
  if (typeof target !== 'string') return '';
  if (!/^\/private(\/[A-Za-z0-9_\-/]*)?$/.test(target)) return '';
  return target;
}

// The user's menus arrive as a flat list ordered by id; the navigation shows
// them as a tree built from `fatherid`. An entry whose parent the user was not
// granted still shows, at the top level, rather than vanishing.

export function buildTree(list) {
  const items = Array.isArray(list) ? list.filter((m) => m && typeof m.path === 'string') : [];
  const byId = new Map();
  for (const m of items) if (!byId.has(m.id)) byId.set(m.id, { ...m, children: [] });
  const roots = [];
  for (const node of byId.values()) {
    const parent = node.fatherid ? byId.get(node.fatherid) : null;
    if (parent && parent !== node) parent.children.push(node);
    else roots.push(node);
  }
  const sort = (arr) => {
    arr.sort((a, b) => a.id - b.id);
    arr.forEach((n) => sort(n.children));
    return arr;
  };
  return sort(roots);
}

export function flatten(tree) {
  const out = [];
  const walk = (arr) => arr.forEach((n) => { out.push(n); walk(n.children); });
  walk(tree);
  return out;
}

// The first page to open after sign-in: the dashboard when granted, else the
// first entry that is a page rather than a group.
export function defaultPath(tree) {
  const all = flatten(tree);
  if (all.some((n) => n.path === '/private/dashboard')) return '/private/dashboard';
  const leaf = all.find((n) => n.children.length === 0 && n.path);
  return leaf ? leaf.path : '';
}

export function normalisePath(path) {
  return path.length > 1 && path.endsWith('/') ? path.replace(/\/+$/, '') : path;
}

// Glyphs for the icon names the menu catalogue uses on top-level entries.
const ICONS = {
  Home: '⌂',
  CalendarMonth: '▦',
  Message: '✉',
  ContactPhone: '☎',
  Streetview: '◎',
  Inventory: '▤',
  School: '✎',
  Masks: '✚',
  Article: '☰',
  FormatListNumbered: '≡',
  People: '♟',
  Settings: '⚙',
  ManageAccounts: '☺',
  Info: 'ℹ',
};

export function iconFor(name) {
  return ICONS[name] || '•';
}

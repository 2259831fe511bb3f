// What the page keeps for one account lives under that account's own key:
// the entry's name, ":" and the account's id (a guest is an account too).

/** The key of the entry `base` for the account `accountId`. */
export function accountKey(base: string, accountId: string): string {
  return `${base}:${encodeURIComponent(accountId)}`;
}

/** The account id of a key made by `accountKey` for `base`, or null for any other key. */
export function accountOfKey(base: string, key: string): string | null {
  const prefix = `${base}:`;
  if (!key.startsWith(prefix) || key.length === prefix.length) return null;
  try {
    return decodeURIComponent(key.slice(prefix.length));
  } catch {
    return null;
  }
}

// The sign-in state, the interface's only persisted state, in the store file quelto-drive.json.
import { store } from '../bridge';
import type { User } from './types';

const STORE_FILE = 'quelto-drive.json';
const TOKEN_KEY = 'auth.token';
const USER_KEY = 'auth.user';

// Opened on first use and kept for the life of the page; a failed open is retried next time.
let opened: Promise<number> | null = null;

function storeId(): Promise<number> {
  if (!opened) {
    opened = store.load(STORE_FILE);
    opened.catch(() => (opened = null));
  }
  return opened;
}

/** The stored token; an empty value counts as none. */
export async function readToken(): Promise<string | null> {
  const value = await store.get(await storeId(), TOKEN_KEY);
  return typeof value === 'string' && value !== '' ? value : null;
}

/** The stored user record; anything but a record counts as none. */
export async function readUser(): Promise<User | null> {
  const value = await store.get(await storeId(), USER_KEY);
  return value && typeof value === 'object' && !Array.isArray(value) ? (value as User) : null;
}

export async function saveSignIn(token: string, user: User): Promise<void> {
  const rid = await storeId();
  await store.set(rid, TOKEN_KEY, token);
  await store.set(rid, USER_KEY, user);
  await store.save(rid);
}

export async function clearSignIn(): Promise<void> {
  const rid = await storeId();
  await store.delete(rid, TOKEN_KEY);
  await store.delete(rid, USER_KEY);
  await store.save(rid);
}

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

/** The stored user record; anything but a record whose `email`, when it has one, is a text counts as none. */
export async function readUser(): Promise<User | null> {
  const value = await store.get(await storeId(), USER_KEY);
  if (!value || typeof value !== 'object' || Array.isArray(value)) return null;
  const email = (value as { email?: unknown }).email;
  return email === undefined || typeof email === 'string' ? (value as User) : null;
}

// The store changes in memory first and on disk with the save. When the save fails, memory goes
// back to what the file holds, so that what the page acts on and what the next start finds agree.
async function changeAndSave(change: (rid: number) => Promise<unknown>): Promise<void> {
  const rid = await storeId();
  try {
    await change(rid);
    await store.save(rid);
  } catch (failure) {
    await store.reload(rid).catch((reloading) => console.error(reloading));
    throw failure;
  }
}

export function saveSignIn(token: string, user: User): Promise<void> {
  return changeAndSave(async (rid) => {
    await store.set(rid, TOKEN_KEY, token);
    await store.set(rid, USER_KEY, user);
  });
}

export function clearSignIn(): Promise<void> {
  return changeAndSave(async (rid) => {
    await store.delete(rid, TOKEN_KEY);
    await store.delete(rid, USER_KEY);
  });
}

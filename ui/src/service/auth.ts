// Sign-in and sign-out. The sign-in answer's set-cookie header is the only source of the token.
import { httpFetch } from '../bridge';
import { ApiError, commonHeaders, errorField, parseJsonOrNull, sessionHeaders } from './api';
import { SERVICE_ORIGIN } from './origin';
import { clearSignIn, readToken, saveSignIn } from './session';
import type { User } from './types';

// The token cookie must start a cookie (not end another one's name), and its value ends at ";"
// or at the "," that joins the next set-cookie line: a cookie value never holds either.
const TOKEN_COOKIE = /(?:^|,)\s*quelto_token=([^;,]+)/;

/** The percent-decoded token from a set-cookie text, or null; a bad escape throws URIError. */
export function tokenFromSetCookie(setCookie: string): string | null {
  const match = TOKEN_COOKIE.exec(setCookie);
  return match ? decodeURIComponent(match[1]) : null;
}

function userFromAddress(email: string): User {
  const at = email.indexOf('@');
  return { uid: '', email, name: at < 0 ? email : email.slice(0, at), role: 'user', plan: 'free' };
}

export async function signIn(email: string, password: string): Promise<{ token: string; user: User }> {
  const response = await httpFetch(`${SERVICE_ORIGIN}/api/auth/login`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', ...commonHeaders() },
    body: JSON.stringify({ email, password }),
    // A new session carries nothing of an earlier one, whoever it belonged to.
    forgetCookies: true,
  });
  const body = parseJsonOrNull(await response.text());
  if (!response.ok) {
    throw new ApiError(errorField(body) ?? 'Credenziali non valide', response.status, body);
  }
  const token = tokenFromSetCookie(response.headers.get('set-cookie') ?? '');
  if (token === null) {
    throw new ApiError('Login riuscito ma token non disponibile (set-cookie mancante)', 500, null);
  }
  const sent = body && typeof body === 'object' ? (body as { user?: unknown }).user : undefined;
  const user = sent && typeof sent === 'object' ? (sent as User) : userFromAddress(email);
  await saveSignIn(token, user);
  return { token, user };
}

/**
 * Ends the session here at once: the session's cookies and the stored sign-in are gone when this
 * resolves; only a store failure fails it. The service is told too, but not waited for: it may be
 * slow or unreachable, and signing out must not depend on it.
 */
export async function signOut(): Promise<void> {
  const token = await readToken().catch(() => null);
  let handedOver!: () => void;
  const cookiesForgotten = new Promise<void>((resolve) => (handedOver = resolve));
  const logout = httpFetch(`${SERVICE_ORIGIN}/api/auth/logout`, {
    method: 'POST',
    headers: sessionHeaders(token),
    forgetCookies: true,
    handedOver,
  });
  logout.then((response) => response.discard()).catch(() => {});
  // A request the native side refuses never gets as far as forgetting the cookies.
  await Promise.race([cookiesForgotten, logout.then(
    () => {},
    () => {},
  )]);
  await clearSignIn();
}

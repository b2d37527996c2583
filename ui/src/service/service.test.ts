import { describe, expect, it } from 'vitest';
import { SLICE_BYTES } from '../bridge';
import { deferred, formParts, useFakeNative, type FakeAnswer } from '../test/fakeNative';
import {
  ApiError,
  apiRequest,
  createFolder,
  getDetails,
  listFolder,
  moveToTrash,
  readToken,
  readUser,
  setFavorite,
  shareItem,
  signIn,
  signOut,
  uploadFile,
} from '.';

const native = useFakeNative();

async function failureOf(promise: Promise<unknown>): Promise<unknown> {
  try {
    await promise;
  } catch (failure) {
    return failure;
  }
  throw new Error('expected a failure');
}

describe('apiRequest', () => {
  it.each([
    ['the JSON error member', { status: 409, body: { error: 'Nome già in uso' } }, 'Nome già in uso', { error: 'Nome già in uso' }],
    ['the status text for an empty error', { status: 400, body: { error: '' } }, 'Bad Request', { error: '' }],
    ['the status text for an empty body', { status: 500 }, 'Internal Server Error', null],
    ['the status text for a body that is not JSON', { status: 502, statusText: 'Bad Gateway', body: '<html>' }, 'Bad Gateway', '<html>'],
    ['the empty text for a code without reason', { status: 599, body: { other: 1 } }, '', { other: 1 }],
  ])('a failed answer gives %s', async (_, answer, message, body) => {
    native().route('GET', '/api/x', answer);
    const failure = await failureOf(apiRequest('/api/x'));
    expect(failure).toBeInstanceOf(ApiError);
    expect(failure).toMatchObject({ message, status: answer.status, body });
  });

  it.each([
    ['an empty body as null', '', null],
    ['a body that is not JSON as its text', 'plain', 'plain'],
    ['a JSON body parsed', '{"a":[1]}', { a: [1] }],
  ])('a 2xx answer yields %s', async (_, body, result) => {
    native().route('GET', '/api/x', { body });
    expect(await apiRequest('/api/x')).toEqual(result);
  });

  it('without a token sends Origin and Referer only; with one adds Authorization over given headers', async () => {
    native().route('GET', '/api/drive/files', { body: { files: [] } });
    await listFolder(null);
    native().signedIn('abc');
    await apiRequest('/api/drive/files', { headers: { authorization: 'mine', 'X-Extra': '1' } });
    const [anonymous, signed] = native().requests('GET', '/api/drive/files');
    expect(anonymous.headers).toEqual({ Origin: 'https://drive.quelto.com', Referer: 'https://drive.quelto.com/dashboard/drive' });
    expect(signed.headers).toEqual({
      'X-Extra': '1',
      Origin: 'https://drive.quelto.com',
      Referer: 'https://drive.quelto.com/dashboard/drive',
      Authorization: 'Bearer abc',
    });
  });

  it('an unreachable service fails with a bare text that has no message', async () => {
    native().route('GET', '/api/x', { unreachable: 'error sending request' });
    const failure = await failureOf(apiRequest('/api/x'));
    expect(failure).toBe('error sending request');
  });
});

describe('drive operations', () => {
  it('encode identifiers as URI components in the query and in item paths, with compact JSON bodies', async () => {
    const id = 'a/b&c d';
    const encoded = 'a%2Fb%26c%20d';
    native()
      .signedIn()
      .route('GET', `/api/drive/files?parentId=${encoded}`, { body: { files: [] } })
      .route('GET', `/api/drive/files/${encoded}`, { body: { downloadUrl: 'https://cdn/x' } })
      .route('PUT', `/api/drive/files/${encoded}`, { body: { ok: true } })
      .route('POST', '/api/drive/files', { status: 201, body: { uid: 'n' } })
      .route('POST', '/api/drive/share', { body: { shareUrl: 'https://s/1' } });

    await listFolder(id);
    expect(await getDetails(id)).toEqual({ downloadUrl: 'https://cdn/x' });
    await moveToTrash(id);
    await setFavorite(id, false);
    await createFolder('Nuova', null);
    await createFolder('Sotto', id);
    expect(await shareItem(id)).toEqual({ shareUrl: 'https://s/1' });

    const bodies = native().http.filter((c) => c.method !== 'GET').map((c) => [c.path, c.text, c.headers['Content-Type']]);
    expect(bodies).toEqual([
      [`/api/drive/files/${encoded}`, '{"isDeleted":true}', 'application/json'],
      [`/api/drive/files/${encoded}`, '{"isFavorite":false}', 'application/json'],
      ['/api/drive/files', '{"name":"Nuova","parentId":null}', 'application/json'],
      ['/api/drive/files', `{"name":"Sotto","parentId":"${id}"}`, 'application/json'],
      ['/api/drive/share', `{"fileUid":"${id}","isPublic":true,"expiresIn":168}`, 'application/json'],
    ]);
  });

  it('an empty parent lists the top of the drive without a query', async () => {
    native().route('GET', '/api/drive/files', { body: { files: [] } });
    await listFolder('');
    expect(native().requests('GET', '/api/drive/files')).toHaveLength(1);
  });

  it('a listing may take an answer of up to 64 MiB; other requests keep the native default', async () => {
    native()
      .route('GET', '/api/drive/files', { body: { files: [] } })
      .route('GET', '/api/drive/files/a', { body: {} });
    await listFolder(null);
    await getDetails('a');
    const limits = native()
      .commandCalls('plugin:http|fetch')
      .map((call) => call.args.answerLimit);
    expect(limits).toEqual([64 * 1024 * 1024, undefined]);
  });

  it('upload at the top sends the file part only: a picked file by its path, as octet-stream', async () => {
    native().signedIn('stored').route('POST', '/api/drive/files', { status: 201, body: { uid: 'n' } });
    native().files['/home/u/a "b".txt'] = new TextEncoder().encode('ciao');
    await uploadFile({ path: '/home/u/a "b".txt' }, 'a "b".txt', null, { token: 't' });
    const [call] = native().requests('POST');
    expect(call.headers).toMatchObject({ Authorization: 'Bearer t', Origin: 'https://drive.quelto.com' });
    expect(call.headers['Content-Type']).toMatch(/^multipart\/form-data; boundary=/);
    // The file's bytes never pass through the page: the native side reads the path.
    expect(call.parts!.filter((part) => !('text' in part))).toEqual([{ path: '/home/u/a "b".txt' }]);
    expect(formParts(call)).toEqual([
      { name: 'file', fileName: 'a %22b%22.txt', contentType: 'application/octet-stream', value: 'ciao' },
    ]);
  });

  it('upload below the top sends file then parentId, and a dropped file keeps its type', async () => {
    native().route('POST', '/api/drive/files', { status: 201 });
    await uploadFile(new File(['<p>'], 'p.html', { type: 'text/html' }), 'p.html', 'f1', { token: null });
    const [call] = native().requests('POST');
    expect(call.headers.Authorization).toBeUndefined();
    expect(formParts(call)).toEqual([
      { name: 'file', fileName: 'p.html', contentType: 'text/html', value: '<p>' },
      { name: 'parentId', fileName: undefined, contentType: undefined, value: 'f1' },
    ]);
  });

  it('a dropped file goes in slices of a few MiB, one after another, and arrives whole', async () => {
    native().route('POST', '/api/drive/files', { status: 201 });
    const content = new Uint8Array(2 * SLICE_BYTES + 1000).map((_, i) => (i * 7) % 251);
    await uploadFile(new File([content], 'big.bin'), 'big.bin', null, { token: 't' });
    const [call] = native().requests('POST');
    expect(call.slices).toEqual([[SLICE_BYTES, SLICE_BYTES, 1000]]);
    const head = call.text.indexOf('\r\n\r\n') + 4;
    expect(Buffer.from(call.body!.subarray(head, head + content.length)).equals(Buffer.from(content))).toBe(true);
  });

  it.each([
    ['the error member', { status: 413, body: { error: 'Troppo grande' } }, 'Troppo grande', { error: 'Troppo grande' }],
    ['"Upload fallito" without one', { status: 500, body: 'oops' }, 'Upload fallito', null],
  ])('a failed upload gives %s', async (_, answer, message, body) => {
    native().route('POST', '/api/drive/files', answer);
    const failure = await failureOf(uploadFile(new Blob([new Uint8Array([1])]), 'x', null, { token: 't' }));
    expect(failure).toMatchObject({ message, status: answer.status, body });
  });

  it('a picked file the shell does not let the page send fails the upload with its reason', async () => {
    const failure = await failureOf(uploadFile({ path: '/etc/shadow' }, 'shadow', null, { token: 't' }));
    expect(failure).toBe('http fetch: path not picked by the user: /etc/shadow');
    expect(native().http).toEqual([]);
  });
});

describe('signIn', () => {
  const ok = (cookies: string[], body: unknown = { user: { uid: 'u9', email: 'ada@x.it', plan: 'pro' } }) => ({
    headers: cookies.map((c) => ['set-cookie', c] as [string, string]),
    body,
  });

  it('takes the token from the second of several cookies, percent-decoded, and stores both keys', async () => {
    native()
      .signedIn('old')
      .route('POST', '/api/auth/login', ok(['sid=1; Path=/', 'quelto_token=a%2Bb%3D%3D; Path=/; HttpOnly', 'z=2']));
    const result = await signIn('ada@x.it', ' pw ');
    const [call] = native().http;
    // Nothing of an earlier session goes with it.
    expect(native().commandCalls('plugin:http|fetch')[0].args.forgetCookies).toBe(true);
    expect(call.text).toBe('{"email":"ada@x.it","password":" pw "}');
    expect(call.headers).toEqual({
      'Content-Type': 'application/json',
      Origin: 'https://drive.quelto.com',
      Referer: 'https://drive.quelto.com/dashboard/drive',
    });
    expect(result.token).toBe('a+b==');
    expect(native().saved).toEqual({ 'auth.token': 'a+b==', 'auth.user': { uid: 'u9', email: 'ada@x.it', plan: 'pro' } });
  });

  it.each([
    ['a cookie line without attributes', ['quelto_token=abc', 'other=1'], 'abc'],
    ['an empty token cookie before a real one', ['quelto_token=; Max-Age=0', 'quelto_token=xyz; Path=/'], 'xyz'],
    ['a cookie whose name only ends like the token', ['old_quelto_token=no; Path=/', 'quelto_token=yes'], 'yes'],
  ])('reads the token right after %s', async (_, cookies, token) => {
    native().route('POST', '/api/auth/login', ok(cookies));
    expect((await signIn('a@b.c', 'p')).token).toBe(token);
  });

  it('without a user in the answer stores a record made from the address', async () => {
    native().route('POST', '/api/auth/login', ok(['quelto_token=t'], {}));
    await signIn('mario.rossi@esempio.it', 'p');
    expect(native().store['auth.user']).toEqual({
      uid: '',
      email: 'mario.rossi@esempio.it',
      name: 'mario.rossi',
      role: 'user',
      plan: 'free',
    });
  });

  it.each([
    ['no set-cookie header', [], 'Login riuscito ma token non disponibile (set-cookie mancante)', 500, null],
    ['a token cookie without value', ['quelto_token=; Path=/'], 'Login riuscito ma token non disponibile (set-cookie mancante)', 500, null],
  ])('%s fails and stores nothing', async (_, cookies, message, status, body) => {
    native().route('POST', '/api/auth/login', ok(cookies));
    expect(await failureOf(signIn('a@b.c', 'p'))).toMatchObject({ message, status, body });
    expect(native().saved).toBeNull();
  });

  it.each([
    ['the service error', { status: 401, body: { error: 'Password errata' } }, 'Password errata', { error: 'Password errata' }],
    ['the fallback for an empty error', { status: 401, body: { error: '' } }, 'Credenziali non valide', { error: '' }],
    ['the fallback and a null body for text', { status: 403, body: 'nope' }, 'Credenziali non valide', null],
  ])('a refused sign-in gives %s', async (_, answer, message, body) => {
    native().route('POST', '/api/auth/login', answer);
    expect(await failureOf(signIn('a@b.c', 'p'))).toMatchObject({ message, status: answer.status, body });
  });
});

describe('signOut', () => {
  it('sends the token, then clears both keys', async () => {
    native().signedIn('t1').route('POST', '/api/auth/logout', { status: 204 });
    await signOut();
    expect(native().http[0].headers.Authorization).toBe('Bearer t1');
    expect(native().saved).toEqual({});
  });

  it('with the service unreachable still deletes both keys and saves the file', async () => {
    native().signedIn().route('POST', '/api/auth/logout', { unreachable: 'error sending request' });
    native().store.other = 1;
    await signOut();
    expect(native().saved).toEqual({ other: 1 });
  });

  it('does not wait for the service: the session cookies and both keys are gone while the logout has no answer', async () => {
    const answered = deferred<FakeAnswer>();
    native().signedIn('t1').route('POST', '/api/auth/logout', () => answered.promise);
    await signOut();
    expect(native().saved).toEqual({});
    const [logout] = native().commandCalls('plugin:http|fetch');
    expect(logout.args).toMatchObject({ url: 'https://drive.quelto.com/api/auth/logout', forgetCookies: true });
    expect(Object.fromEntries(logout.args.headers as [string, string][]).Authorization).toBe('Bearer t1');
    // The answer that comes later is freed unread.
    answered.resolve({ status: 200, body: {} });
    await waitUntil(() => native().commandCalls('plugin:http|fetch_cancel_body').length === 1);
  });

  it('a store that cannot be saved fails it and keeps the sign-in in memory as on disk', async () => {
    native().signedIn('t1').route('POST', '/api/auth/logout', { status: 204 }).fail('plugin:store|save', 'disk full');
    expect(await failureOf(signOut())).toBe('disk full');
    expect(await readToken()).toBe('t1');
    expect(await readUser()).toEqual({ uid: 'u1', email: 'ada@example.com' });
  });
});

describe('stored sign-in', () => {
  it('a sign-in that cannot be saved leaves no token in memory either', async () => {
    native()
      .route('POST', '/api/auth/login', { headers: [['set-cookie', 'quelto_token=new']], body: {} })
      .fail('plugin:store|save', 'disk full');
    expect(await failureOf(signIn('a@b.c', 'p'))).toBe('disk full');
    expect(await readToken()).toBeNull();
  });

  it.each([
    ['one with a text e-mail is read', { email: 'a@b.c', plan: 1 }, { email: 'a@b.c', plan: 1 }],
    ['one without e-mail is read', { uid: 'u' }, { uid: 'u' }],
    ['an e-mail that is not text reads as none', { email: { at: 'b.c' } }, null],
    ['a number e-mail reads as none', { email: 42 }, null],
    ['a list reads as none', [{ email: 'a@b.c' }], null],
    ['a text reads as none', 'a@b.c', null],
  ])('a stored user record: %s', async (_, stored, read) => {
    native().store['auth.user'] = stored;
    expect(await readUser()).toEqual(read);
  });
});

async function waitUntil(condition: () => boolean) {
  for (let turn = 0; turn < 1000 && !condition(); turn++) await new Promise((resolve) => setTimeout(resolve, 1));
  expect(condition()).toBe(true);
}

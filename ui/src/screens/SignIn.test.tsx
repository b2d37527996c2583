import { render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';
import { deferred, useFakeNative, type FakeAnswer } from '../test/fakeNative';
import { Root } from './Root';

const native = useFakeNative();

const signedInAnswer: FakeAnswer = {
  headers: [['set-cookie', 'quelto_token=tok; Path=/']],
  body: { user: { uid: 'u1', email: 'ada@example.com' } },
};

async function showSignIn() {
  const user = userEvent.setup();
  render(<Root />);
  await screen.findByRole('heading', { name: 'Accedi al tuo Drive' });
  return user;
}

describe('root', () => {
  it('shows the start-up wait first', async () => {
    render(<Root />);
    expect(screen.getByText('Avvio…')).toBeInTheDocument();
    await screen.findByRole('heading', { name: 'Accedi al tuo Drive' });
  });

  it.each([
    ['a token without a user', { 'auth.token': 't' }],
    ['a user without a token', { 'auth.user': { email: 'a@b.c' } }],
    ['an empty token', { 'auth.token': '', 'auth.user': { email: 'a@b.c' } }],
  ])('with %s starts on the sign-in screen and leaves the store as it was', async (_, stored) => {
    native().store = { ...stored };
    await showSignIn();
    expect(native().store).toEqual(stored);
    expect(native().saved).toBeNull();
  });
});

describe('sign-in screen', () => {
  it('shows its texts, the placeholder from the service host and the sign-up link', async () => {
    await showSignIn();
    expect(screen.getByText('Quelto Drive')).toBeInTheDocument();
    expect(screen.getByText('Usa le credenziali del tuo account Quelto.')).toBeInTheDocument();
    expect(screen.getByLabelText('Email')).toHaveAttribute('placeholder', 'tu@drive.quelto.com');
    expect(screen.getByLabelText('Email')).toHaveFocus();
    expect(screen.getByText(/Non hai un account\?/)).toHaveTextContent('Non hai un account? Registrati su drive.quelto.com');
  });

  it('keeps the button disabled until both fields hold text', async () => {
    const user = await showSignIn();
    const button = screen.getByRole('button', { name: 'Entra' });
    expect(button).toBeDisabled();
    await user.type(screen.getByLabelText('Email'), 'ada@example.com');
    expect(button).toBeDisabled();
    await user.type(screen.getByLabelText('Password'), 'x');
    expect(button).toBeEnabled();
    await user.clear(screen.getByLabelText('Email'));
    expect(button).toBeDisabled();
  });

  it('sends the e-mail trimmed and the password as typed, is busy meanwhile, then opens the drive', async () => {
    const answer = deferred<FakeAnswer>();
    native().route('POST', '/api/auth/login', () => answer.promise);
    native().route('GET', '/api/drive/files', { body: { files: [], breadcrumb: [] } });
    const user = await showSignIn();
    await user.type(screen.getByLabelText('Email'), '  ada@example.com ');
    await user.type(screen.getByLabelText('Password'), ' segreta ');
    await user.keyboard('{Enter}');

    expect(await screen.findByRole('button', { name: 'Accesso…' })).toBeDisabled();
    answer.resolve(signedInAnswer);
    expect(await screen.findByText('ada@example.com')).toBeInTheDocument();
    expect(native().http[0].json()).toEqual({ email: 'ada@example.com', password: ' segreta ' });
    expect(native().saved).toEqual({ 'auth.token': 'tok', 'auth.user': { uid: 'u1', email: 'ada@example.com' } });
  });

  it('shows a failure above "Email", keeps the fields, and clears it on the next submit', async () => {
    const second = deferred<FakeAnswer>();
    native()
      .routeOnce('POST', '/api/auth/login', { status: 401, body: { error: 'Password errata' } })
      .routeOnce('POST', '/api/auth/login', () => second.promise);
    const user = await showSignIn();
    await user.type(screen.getByLabelText('Email'), 'ada@example.com');
    await user.type(screen.getByLabelText('Password'), 'sbagliata');
    await user.click(screen.getByRole('button', { name: 'Entra' }));

    const error = await screen.findByText('Password errata');
    expect(error.compareDocumentPosition(screen.getByText('Email')) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    expect(screen.getByLabelText('Email')).toHaveValue('ada@example.com');
    expect(screen.getByLabelText('Password')).toHaveValue('sbagliata');

    await user.click(screen.getByRole('button', { name: 'Entra' }));
    await waitFor(() => expect(screen.queryByText('Password errata')).not.toBeInTheDocument());
    second.resolve({ status: 500 });
    expect(await screen.findByText('Credenziali non valide')).toBeInTheDocument();
  });

  it.each([
    ['the service is unreachable', { unreachable: 'error sending request' }, 'Errore di accesso: error sending request'],
    ['the answer carries no token', { body: {} }, 'Login riuscito ma token non disponibile (set-cookie mancante)'],
  ] as const)('when %s shows its text', async (_, reply, shown) => {
    native().route('POST', '/api/auth/login', reply);
    const user = await showSignIn();
    await user.type(screen.getByLabelText('Email'), 'ada@example.com');
    await user.type(screen.getByLabelText('Password'), 'p');
    await user.click(screen.getByRole('button', { name: 'Entra' }));
    expect(await screen.findByText(shown)).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Entra' })).toBeEnabled();
  });

  it('opens the sign-up page through the opener and leaves the fields as they were', async () => {
    const user = await showSignIn();
    await user.type(screen.getByLabelText('Email'), 'ada@example.com');
    await user.click(screen.getByRole('link', { name: 'Registrati su drive.quelto.com' }));
    await waitFor(() => expect(native().opened).toEqual(['https://drive.quelto.com/registrati']));
    expect(screen.getByLabelText('Email')).toHaveValue('ada@example.com');
    expect(window.location.href).toBe('http://localhost:3000/');
  });
});

import { Cloud } from 'lucide-react';
import { useState, type FormEvent, type MouseEvent } from 'react';
import { opener } from '../bridge';
import { noticeOf } from '../failure';
import { SERVICE_HOST, SERVICE_ORIGIN, signIn, type User } from '../service';

export function SignIn({ onSignedIn }: { onSignedIn: (user: User) => void }) {
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  async function submit(event: FormEvent) {
    event.preventDefault();
    setError(null);
    setBusy(true);
    try {
      const { user } = await signIn(email.trim(), password);
      onSignedIn(user);
    } catch (failure) {
      setError(noticeOf('Errore di accesso', failure));
    } finally {
      setBusy(false);
    }
  }

  function openSignUp(event: MouseEvent) {
    event.preventDefault();
    opener.openUrl(`${SERVICE_ORIGIN}/registrati`).catch((failure) => console.error(failure));
  }

  return (
    <div className="login">
      <form className="card" onSubmit={submit}>
        <div style={{ display: 'flex', alignItems: 'center', gap: 10, marginBottom: 18 }}>
          <Cloud size={24} color="var(--accent-3)" />
          <span style={{ fontWeight: 600, fontSize: 16 }}>Quelto Drive</span>
        </div>
        <h1>Accedi al tuo Drive</h1>
        <div className="sub">Usa le credenziali del tuo account Quelto.</div>
        {error && <div className="err">{error}</div>}
        <label htmlFor="email">Email</label>
        <input
          id="email"
          type="email"
          required
          autoFocus
          placeholder={`tu@${SERVICE_HOST}`}
          value={email}
          onChange={(e) => setEmail(e.target.value)}
        />
        <label htmlFor="password">Password</label>
        <input
          id="password"
          type="password"
          required
          value={password}
          onChange={(e) => setPassword(e.target.value)}
        />
        <button type="submit" disabled={busy || !email || !password}>
          {busy ? 'Accesso…' : 'Entra'}
        </button>
        <div className="hint">
          Non hai un account?{' '}
          <a href={`${SERVICE_ORIGIN}/registrati`} style={{ cursor: 'pointer' }} onClick={openSignUp}>
            Registrati su {SERVICE_HOST}
          </a>
        </div>
      </form>
    </div>
  );
}

import { useEffect, useState } from 'react';
import { FileBrowser } from '../browser/FileBrowser';
import { readToken, readUser, type User } from '../service';
import { RenderFailure } from './RenderFailure';
import { SignIn } from './SignIn';
import { Spinner } from './Spinner';

export function Root() {
  const [user, setUser] = useState<User | null>(null);
  const [waiting, setWaiting] = useState(true);

  useEffect(() => {
    (async () => {
      // The stored token is not checked with the service here: the first listing does that.
      try {
        const token = await readToken();
        const stored = await readUser();
        if (token && stored) setUser(stored);
      } catch (failure) {
        // An unreadable store leaves the user signed out; signing in writes it anew.
        console.error(failure);
      }
      setWaiting(false);
    })();
  }, []);

  if (waiting) {
    return (
      <div className="login">
        <div style={{ color: 'var(--muted-2)' }}>
          <Spinner /> Avvio…
        </div>
      </div>
    );
  }
  return (
    <RenderFailure>
      {user ? <FileBrowser user={user} onSignOut={() => setUser(null)} /> : <SignIn onSignedIn={setUser} />}
    </RenderFailure>
  );
}

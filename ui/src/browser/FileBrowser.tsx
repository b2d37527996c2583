import type { User } from '../service';

export function FileBrowser({ user, onSignOut }: { user: User; onSignOut: () => void }) {
  return (
    <div className="app">
      {user.email}
      <button onClick={onSignOut}>Esci</button>
    </div>
  );
}

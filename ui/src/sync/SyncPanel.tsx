import { AlertCircle, ArrowDown, ArrowUp, Folder, FolderOpen, GitMerge, Pause, Play, RefreshCw, Trash2 } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { dialog, opener, useNativeEvent } from '../bridge';
import { textOf } from '../failure';
import { formatTime } from '../format/format';
import { Name } from '../browser/Name';
import { readToken, SERVICE_ORIGIN } from '../service';
import { displayPath } from './displayPath';
import { syncDefaultFolder, syncStart, syncStatus, syncStop, type SyncActivity, type SyncStatus } from './engine';

export const POLL_MS = 3000;
const MAX_ACTIVITIES = 50;

type Entry = SyncActivity & { key: number };

function ActivityIcon({ kind }: { kind: string }) {
  switch (kind) {
    case 'push':
      return <ArrowUp size={12} color="var(--accent-3)" />;
    case 'pull':
      return <ArrowDown size={12} color="#3b82f6" />;
    case 'conflict':
      return <GitMerge size={12} color="var(--warn)" />;
    case 'delete':
      return <Trash2 size={12} color="var(--danger)" />;
    default:
      return <AlertCircle size={12} color="var(--muted-2)" />;
  }
}

export function SyncPanel({ onClose }: { onClose: () => void }) {
  const [status, setStatus] = useState<SyncStatus | null>(null);
  const [folder, setFolder] = useState('');
  const [busy, setBusy] = useState(false);
  const [activities, setActivities] = useState<Entry[]>([]);
  const open = useRef(true);
  const nextKey = useRef(0);

  const running = status?.running === true;

  // A refresh never replaces a folder the panel shows, except the opening one, which moves
  // the panel onto the folder of a running (or last started) engine.
  const refresh = useCallback(async (opening = false) => {
    try {
      const answer = await syncStatus();
      if (!open.current) return;
      setStatus(answer);
      if (answer.folder) setFolder((shown) => (opening || !shown ? answer.folder : shown));
    } catch (failure) {
      console.error(failure);
    }
  }, []);

  const addActivity = useCallback((activity: SyncActivity) => {
    const entry = { ...activity, key: nextKey.current++ };
    setActivities((list) => [entry, ...list].slice(0, MAX_ACTIVITIES));
  }, []);

  useEffect(() => {
    open.current = true;
    syncDefaultFolder()
      .then(
        (defaultFolder) => {
          if (open.current) setFolder(defaultFolder);
        },
        (failure) => console.error(failure),
      )
      .then(() => {
        if (open.current) return refresh(true);
      });
    return () => {
      open.current = false;
    };
  }, [refresh]);

  useNativeEvent<SyncStatus>('sync:status', setStatus);
  useNativeEvent<SyncActivity>('sync:activity', addActivity);
  useNativeEvent<string>('sync:error', (text) =>
    addActivity({ kind: 'error', path: '', message: text, at: new Date().toISOString() }),
  );

  useEffect(() => {
    const poll = setInterval(() => refresh(), POLL_MS);
    return () => clearInterval(poll);
  }, [refresh]);

  async function start() {
    setBusy(true);
    try {
      const token = await readToken();
      if (!token) {
        window.alert('Effettua login prima');
      } else {
        await syncStart({ enabled: true, folder, api_base: SERVICE_ORIGIN, token });
        await refresh();
      }
    } catch (failure) {
      window.alert(textOf(failure) || 'Errore');
    }
    if (open.current) setBusy(false);
  }

  async function stop() {
    setBusy(true);
    try {
      await syncStop();
    } catch (failure) {
      console.error(failure);
    }
    await refresh();
    if (open.current) setBusy(false);
  }

  async function change() {
    try {
      const chosen = await dialog.open({ multiple: false, directory: true });
      if (typeof chosen === 'string' && chosen && open.current) setFolder(chosen);
    } catch (failure) {
      console.error(failure);
    }
  }

  function openLocalFolder() {
    if (folder) opener.openPath(folder).catch(() => {});
  }

  return (
    <aside className="sync-panel">
      <div className="sync-head">
        <h2>Sincronizzazione</h2>
        <button className="icon-btn" title="Chiudi" onClick={onClose}>
          ✕
        </button>
      </div>
      <div className="sync-card">
        <div className="sync-row">
          <span className="sync-label">Cartella locale</span>
          <div className="sync-folder" title={folder}>
            <Folder size={14} color="var(--muted-2)" />
            <span>{folder || 'Non impostata'}</span>
          </div>
          <div className="sync-actions">
            <button className="btn" disabled={running} onClick={change}>
              <Folder size={12} /> Cambia
            </button>
            <button className="btn" disabled={!folder} onClick={openLocalFolder}>
              <FolderOpen size={12} /> Apri
            </button>
          </div>
        </div>
        <div className="sync-row">
          <span className="sync-label">Stato</span>
          <div className="sync-state">
            <span className={`dot ${running ? 'ok' : 'idle'}`} />
            {running ? 'Attivo' : 'Fermo'}
            {status?.error && <span className="err-text"> · {status.error}</span>}
          </div>
          <div className="sync-actions">
            {running ? (
              <button className="btn" disabled={busy} onClick={stop}>
                <Pause size={12} /> Stop
              </button>
            ) : (
              <button className="btn primary" disabled={busy || !folder} onClick={start}>
                <Play size={12} /> Avvia sync
              </button>
            )}
          </div>
        </div>
        <div className="sync-row">
          <span className="sync-label">Ultimo push</span>
          <div className="sync-state">{formatTime(status?.last_push_at)}</div>
        </div>
        <div className="sync-row">
          <span className="sync-label">Ultimo pull</span>
          <div className="sync-state">{formatTime(status?.last_pull_at)}</div>
        </div>
      </div>
      <div className="sync-activity">
        <div className="sync-activity-head">
          <span>Attività recente</span>
          <button className="icon-btn" title="Aggiorna" onClick={() => refresh()}>
            <RefreshCw size={12} />
          </button>
        </div>
        {activities.length === 0 ? (
          <div className="sync-empty">Nessuna attività ancora.</div>
        ) : (
          <ul className="sync-list">
            {activities.map((entry) => (
              <li key={entry.key} data-kind={entry.kind}>
                <ActivityIcon kind={entry.kind} />
                {entry.path ? (
                  <Name name={displayPath(entry.path, folder)} className="sync-list-path" />
                ) : (
                  <span className="sync-list-path">{entry.kind === 'error' ? 'errore' : '—'}</span>
                )}
                {entry.message && <span className="sync-list-msg">{entry.message}</span>}
                <span className="sync-list-time">{formatTime(entry.at)}</span>
              </li>
            ))}
          </ul>
        )}
      </div>
      <p className="sync-hint">
        L'app guarda la cartella locale e ogni file nuovo o modificato viene caricato. Ogni 30 secondi
        controlla anche il server: nuove modifiche remote vengono scaricate. I conflitti vengono salvati
        con suffisso "(conflitto)" e il file remoto sovrascrive.
      </p>
    </aside>
  );
}

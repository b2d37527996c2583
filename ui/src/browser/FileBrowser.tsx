import { ChevronRight, CircleAlert, Cloud, FolderPlus, House, LogOut, RefreshCcw, RefreshCw, Upload } from 'lucide-react';
import { useCallback, useEffect, useRef, useState, type DragEvent } from 'react';
import { dialog, opener, useNativeEvent } from '../bridge';
import { EMPTY_ANSWER, noticeOf, reasonOf } from '../failure';
import { formatSize } from '../format/format';
import { isolatedName } from '../format/name';
import { Spinner } from '../screens/Spinner';
import {
  ApiError,
  createFolder,
  getDetails,
  listFolder,
  moveToTrash,
  readToken,
  setFavorite,
  shareItem,
  signOut,
  uploadFile,
  type Crumb,
  type DriveItem,
  type PickedFile,
  type StorageUse,
  type User,
} from '../service';
import { SyncPanel } from '../sync/SyncPanel';
import type { ItemActions } from './ItemRow';
import { ItemTable } from './ItemTable';
import { displayOrder, fileNameOf, readListing, usedPercent } from './listing';
import { Name } from './Name';
import { useNotice } from './useNotice';

/** One file of an upload batch: its name and its content, picked from disk or dropped. */
interface Pending {
  name: string;
  content: PickedFile | Blob;
}

const hasFiles = (event: DragEvent) => Array.from(event.dataTransfer?.types ?? []).includes('Files');

/**
 * The folder the window shows, which is where an upload or a drop goes: its place in the drive,
 * its items in display order, and why its last listing failed. Its items and crumbs change only
 * with a listing of that folder; a folder being opened shows none until its listing comes.
 */
interface View {
  folder: string | null;
  crumbs: Crumb[];
  items: DriveItem[];
  // The failure's notice text; the items shown then are those of an earlier listing, if any.
  failure: string | null;
}

const TOP: View = { folder: null, crumbs: [], items: [], failure: null };

const RETRY = 'Clicca "Aggiorna" per riprovare.';

export function FileBrowser({ user, onSignOut }: { user: User; onSignOut: () => void }) {
  const [view, setView] = useState<View>(TOP);
  const [storage, setStorage] = useState<StorageUse | null>(null);
  const [loading, setLoading] = useState(true);
  const [dropOverlay, setDropOverlay] = useState(false);
  const [uploadingName, setUploadingName] = useState<string | null>(null);
  const [panelOpen, setPanelOpen] = useState(false);
  const { notice, notify } = useNotice();
  const dragDepth = useRef(0);
  const content = useRef<HTMLElement>(null);
  // Work that finishes later (an upload batch, a new folder) lists the folder open by then.
  const openNow = useRef(view.folder);
  openNow.current = view.folder;
  // The listing under way, until it ends: a new one supersedes it, and it is cancelled rather
  // than left to finish, so repeated refreshes of a long folder hold one answer at a time.
  const listing = useRef<AbortController | null>(null);
  const signedOut = useRef(onSignOut);
  signedOut.current = onSignOut;
  // Aborted once the browser is left (signed out, or the sign-in refused): an upload batch then
  // stops, its upload under way included, and sends nothing more.
  const shown = useRef<AbortController | null>(null);
  useEffect(() => {
    shown.current = new AbortController();
    return () => {
      shown.current?.abort();
      listing.current?.abort();
    };
  }, []);

  const list = useCallback(
    async (folder: string | null) => {
      listing.current?.abort();
      const request = new AbortController();
      listing.current = request;
      setLoading(true);
      try {
        const answer = readListing(await listFolder(folder, request.signal));
        // An answer that is no listing fails as an unreachable service does: with its reason, and
        // what is shown stays.
        if (typeof answer === 'string') throw answer;
        const ordered = await displayOrder(answer.items);
        // Superseded while it was sorted: the newer listing sets the items.
        if (request.signal.aborted) return;
        setView({ folder, crumbs: answer.crumbs, items: ordered, failure: null });
        setStorage(answer.storage);
      } catch (failure) {
        // Superseded, or the browser left: the listing that replaced it reports, not this one.
        if (request.signal.aborted) return;
        if (failure instanceof ApiError && failure.status === 401) {
          // An expired sign-in: back to the sign-in screen; the stored state stays as it is.
          signedOut.current();
          return;
        }
        const text = noticeOf('Errore caricamento', failure);
        setView((shown) => (shown.folder === folder ? { ...shown, failure: text } : shown));
        notify('err', text);
      } finally {
        if (listing.current === request) listing.current = null;
      }
      setLoading(false);
    },
    [notify],
  );

  useEffect(() => {
    list(view.folder);
  }, [list, view.folder]);

  /** Opens a folder, `crumbs` its place in the drive; the open folder again changes nothing. */
  function open(folder: string | null, crumbs: Crumb[]) {
    if (folder === view.folder) return;
    setView({ folder, crumbs, items: [], failure: null });
    // Its listing starts once it is drawn: until then it is loading, not empty.
    setLoading(true);
  }

  // Runs one action and reports its failure as a notice.
  async function attempt(step: () => Promise<void>): Promise<void> {
    try {
      await step();
    } catch (failure) {
      notify('err', noticeOf('Errore', failure));
    }
  }

  async function uploadBatch(files: Pending[], target: string | null) {
    const signal = shown.current?.signal;
    if (!signal || signal.aborted) return;
    // Every upload of the batch goes to the drive of the session that started it, even when
    // another user signs in meanwhile.
    const token = readToken();
    token.catch(() => {});
    // The batch's results are one notice: after a failure, it goes on naming the first one, with
    // the count of files not uploaded, so the later uploads do not take it off the screen.
    const batch = {};
    let firstFailure = '';
    let failed = 0;
    for (const file of files) {
      if (signal.aborted) return;
      setUploadingName(file.name);
      try {
        await uploadFile(file.content, file.name, target, { token: await token, signal });
        if (!failed) notify('ok', `Caricato: ${isolatedName(file.name)}`, batch);
      } catch (failure) {
        if (signal.aborted) return;
        failed += 1;
        firstFailure ||= `Upload fallito (${isolatedName(file.name)}): ${reasonOf(failure) || String(failure)}`;
        const count = files.length > 1 ? ` (non caricati: ${failed} di ${files.length})` : '';
        notify('err', `${firstFailure}${count}`, batch);
      }
      setUploadingName(null);
    }
    list(openNow.current);
  }

  async function uploadFromDialog() {
    const target = openNow.current;
    let chosen: string | string[] | null;
    try {
      chosen = await dialog.open({ multiple: true, directory: false });
    } catch (failure) {
      console.error(failure);
      return;
    }
    const paths = chosen === null ? [] : Array.isArray(chosen) ? chosen : [chosen];
    if (!paths.length) return;
    await uploadBatch(
      paths.map((path) => ({ name: fileNameOf(path), content: { path } })),
      target,
    );
  }

  useNativeEvent('tray:upload', () => uploadFromDialog(), [view.folder]);

  async function newFolder() {
    const name = window.prompt('Nome cartella')?.trim();
    if (!name) return;
    await attempt(async () => {
      await createFolder(name, view.folder);
      notify('ok', 'Cartella creata');
      list(openNow.current);
    });
  }

  const actions: ItemActions = {
    open: (folder) => open(folder.uid, [...view.crumbs, { uid: folder.uid, name: folder.name }]),
    download: (item) =>
      attempt(async () => {
        const details = await getDetails(item.uid);
        if (details === null) return notify('err', noticeOf('Errore', EMPTY_ANSWER));
        if (typeof details.downloadUrl === 'string' && details.downloadUrl) {
          await opener.openUrl(details.downloadUrl);
        }
      }),
    share: (item) =>
      attempt(async () => {
        const request = shareItem(item.uid);
        // The web view lets the page write to the clipboard only while the click still counts as
        // the user's, and the service's answer comes after that: the clipboard gets the link as a
        // promise now, before the first wait. Its failures are reported below, once the answer
        // tells which one it was.
        const link = request.then((answer) => {
          if (typeof answer?.shareUrl === 'string' && answer.shareUrl) return answer.shareUrl;
          throw new Error('Link non generato');
        });
        link.catch(() => {});
        const copied = navigator.clipboard.write([new ClipboardItem({ 'text/plain': link })]);
        copied.catch(() => {});
        const answer = await request;
        if (answer === null) return notify('err', noticeOf('Errore', EMPTY_ANSWER));
        if (typeof answer.shareUrl === 'string' && answer.shareUrl) {
          await copied;
          notify('ok', 'Link copiato negli appunti');
        } else {
          notify('err', 'Link non generato');
        }
      }),
    trash: (item) => {
      if (!window.confirm(`Spostare "${isolatedName(item.name)}" nel cestino?`)) return;
      attempt(async () => {
        await moveToTrash(item.uid);
        notify('ok', 'Spostato nel cestino');
        list(openNow.current);
      });
    },
    toggleFavorite: (item) =>
      attempt(async () => {
        await setFavorite(item.uid, !item.isFavorite);
        list(openNow.current);
      }),
  };

  async function leave() {
    // What the session still had under way ends with it: the native side cancels its requests,
    // and nothing here reports them as failed or sends more (an upload batch's next file).
    const interrupted = listing.current;
    interrupted?.abort();
    shown.current?.abort();
    shown.current = new AbortController();
    try {
      await signOut();
    } catch (failure) {
      // The stored sign-in could not be cleared: staying signed in says so truthfully, and a
      // listing cancelled above is made again.
      notify('err', noticeOf('Errore', failure));
      if (interrupted) list(openNow.current);
      return;
    }
    onSignOut();
  }

  const drag = {
    onDragEnter(event: DragEvent) {
      event.preventDefault();
      dragDepth.current += 1;
      if (hasFiles(event)) setDropOverlay(true);
    },
    onDragLeave() {
      dragDepth.current -= 1;
      if (dragDepth.current <= 0) {
        dragDepth.current = 0;
        setDropOverlay(false);
      }
    },
    onDragOver(event: DragEvent) {
      event.preventDefault();
    },
    onDrop(event: DragEvent) {
      event.preventDefault();
      dragDepth.current = 0;
      setDropOverlay(false);
      const files = Array.from(event.dataTransfer?.files ?? []);
      if (!files.length) return;
      uploadBatch(
        files.map((file) => ({ name: file.name, content: file })),
        openNow.current,
      );
    },
  };

  const percent = storage ? usedPercent(storage) : 0;

  return (
    <div className="app" {...drag}>
      <header className="topbar">
        <div className="brand">
          <span className="dot" />
          Quelto Drive
        </div>
        <div className="right">
          <span>{user.email}</span>
          <button className="icon-btn" title="Sincronizzazione" onClick={() => setPanelOpen(true)}>
            <RefreshCcw size={14} />
          </button>
          <button className="icon-btn" title="Esci" onClick={leave}>
            <LogOut size={14} />
          </button>
        </div>
      </header>
      <div className="main">
        <nav className="sidebar">
          <button className="nav active" onClick={() => open(null, [])}>
            <House size={14} /> I miei file
          </button>
          {storage && (
            <div className="storage">
              <div>
                {formatSize(storage.used)} di {formatSize(storage.limit)}
              </div>
              <div className="bar">
                <div style={{ width: `${percent}%` }} />
              </div>
              <div style={{ fontSize: 10 }}>{percent}% usato</div>
            </div>
          )}
        </nav>
        <section className="content" ref={content}>
          <div className="content-head">
            <div className="breadcrumb">
              <button className="crumb" onClick={() => open(null, [])}>
                <House size={12} style={{ verticalAlign: 'middle', marginRight: 4 }} />
                I miei file
              </button>
              {view.crumbs.map((crumb, index) => (
                <span key={`${crumb.uid}#${index}`} style={{ display: 'contents' }}>
                  <ChevronRight size={12} className="sep" />
                  <button className="crumb" onClick={() => open(crumb.uid, view.crumbs.slice(0, index + 1))}>
                    <Name name={crumb.name} />
                  </button>
                </span>
              ))}
            </div>
            <div className="actions">
              <button className="btn" title="Aggiorna" onClick={() => list(view.folder)}>
                <RefreshCw size={14} /> Aggiorna
              </button>
              <button className="btn" onClick={newFolder}>
                <FolderPlus size={14} /> Cartella
              </button>
              <button className="btn primary" disabled={uploadingName !== null} onClick={uploadFromDialog}>
                {uploadingName !== null ? (
                  <>
                    <Spinner />
                    Carico <Name name={uploadingName} />
                  </>
                ) : (
                  <>
                    <Upload size={14} />
                    Carica file
                  </>
                )}
              </button>
            </div>
          </div>
          {loading ? (
            <div className="empty">
              <Spinner /> Caricamento…
            </div>
          ) : view.failure !== null && view.items.length === 0 ? (
            // A folder whose listing failed is not known to be empty.
            <div className="empty" role="alert">
              <div className="ico">
                <CircleAlert size={48} />
              </div>
              <div style={{ fontSize: 16, marginBottom: 4 }}>Cartella non caricata</div>
              <div style={{ fontSize: 12 }}>{view.failure}</div>
              <div style={{ fontSize: 12 }}>{RETRY}</div>
            </div>
          ) : view.items.length === 0 ? (
            <div className="empty">
              <div className="ico">
                <Cloud size={48} />
              </div>
              <div style={{ fontSize: 16, marginBottom: 4 }}>Cartella vuota</div>
              <div style={{ fontSize: 12 }}>Trascina qui i file o clicca "Carica file".</div>
            </div>
          ) : (
            <>
              {view.failure !== null && (
                <div className="err" role="alert">
                  Elenco non aggiornato ({view.failure}). {RETRY}
                </div>
              )}
              <ItemTable items={view.items} actions={actions} scroller={content} />
            </>
          )}
          {dropOverlay && (
            <div className="drop-overlay">
              <div className="msg">
                <Upload size={28} color="var(--accent-3)" />
                Rilascia per caricare in questa cartella
              </div>
            </div>
          )}
        </section>
      </div>
      {notice && (
        <div className={`toast ${notice.kind}`} role="status">
          {notice.text}
        </div>
      )}
      {panelOpen && <SyncPanel onClose={() => setPanelOpen(false)} />}
    </div>
  );
}

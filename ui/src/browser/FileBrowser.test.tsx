import { act, fireEvent, render, renderHook, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, onTestFinished, vi } from 'vitest';
import { Root } from '../screens/Root';
import type { DriveItem } from '../service';
import { deferred, formParts, useFakeNative, type FakeAnswer, type Reply } from '../test/fakeNative';
import { displayOrder } from './listing';
import { OVERSCAN } from './rowWindow';
import { NOTICE_MS, useNotice, type Notice } from './useNotice';

// The sort of each listing, watched: a test waits for one to end before it looks at what followed.
vi.mock('./listing', async (importOriginal) => {
  const actual = await importOriginal<typeof import('./listing')>();
  return { ...actual, displayOrder: vi.fn(actual.displayOrder) };
});

const native = useFakeNative();

const file = (uid: string, name: string, extra: object = {}) => ({
  uid,
  name,
  type: 'file',
  size: '2048',
  updatedAt: '2025-03-05T12:00:00Z',
  ...extra,
});
const folder = (uid: string, name: string, extra: object = {}) => ({
  uid,
  name,
  type: 'folder',
  size: '0',
  updatedAt: '2025-01-15T12:00:00Z',
  ...extra,
});

const listing = (files: unknown[], extra: object = {}): FakeAnswer => ({
  body: { files, breadcrumb: [], storage: { used: 1536, limit: 1048576, percentage: 0.15 }, ...extra },
});

const ROOT = '/api/drive/files';

/** Signs in from the store and shows the file browser on the given top-of-drive listing. */
async function showBrowser(top: Reply = listing([file('f1', 'a.txt')])) {
  native().signedIn('tok', { uid: 'u1', email: 'ada@example.com' }).route('GET', ROOT, top);
  const user = userEvent.setup();
  render(<Root />);
  await screen.findByText('ada@example.com');
  await waitFor(() => expect(screen.queryByText('Caricamento…')).not.toBeInTheDocument());
  return user;
}

const rowNames = () =>
  screen
    .queryAllByRole('row')
    .slice(1)
    .map((row) => row.querySelector('.name')!.textContent);

/** Matches a name as the page draws it: start and end apart, so that a cut keeps the end. */
const drawn = (name: string) => (_: string, element: Element | null) =>
  !!element?.matches('.name, .clip') && element.textContent === name;

/** The upload button while it names the file under way (its start and end apart, as drawn). */
async function uploading(name: string) {
  const button = await screen.findByRole('button', { name: /^Carico / });
  expect(button).toHaveTextContent(`Carico ${name}`, { normalizeWhitespace: false });
  return button;
}

const rowOf = (name: string) => screen.getByText(drawn(name)).closest('tr')!;

const notice = () => screen.queryByRole('status')?.textContent ?? null;

/** Every notice shown from now on, in order, also one that the next replaced at once. */
function recordNotices(): string[] {
  const shown: string[] = [];
  let last: string | null = null;
  const observer = new MutationObserver(() => {
    const text = notice();
    if (text !== null && text !== last) shown.push(text);
    last = text;
  });
  observer.observe(document.body, { subtree: true, childList: true, characterData: true });
  onTestFinished(() => observer.disconnect());
  return shown;
}

/**
 * Fake timers from now on; `settle` then runs every task the page has pending, one timer at a
 * time (the page is drawn after each), until none is left: what has not happened by then never
 * will.
 */
function withFakeTimers() {
  vi.useFakeTimers();
  return async () => {
    await act(() => vi.advanceTimersByTimeAsync(0));
    for (let step = 0; step < 100 && vi.getTimerCount() > 0; step++) {
      await act(() => vi.advanceTimersToNextTimerAsync());
    }
    expect(vi.getTimerCount(), 'timers left pending').toBe(0);
  };
}

/** A name in a notice or a dialog's text: set apart from the sentence around it. */
const named = (name: string) => `\u2068${name}\u2069`;

/**
 * A layout for jsdom, which makes none: the content box shows 490 px, the table body starts
 * 100 px below the box's top, and every row is 49 px high.
 */
function layOut() {
  const rect = (top: number, height: number) =>
    ({ top, height, bottom: top + height, y: top, left: 0, right: 0, width: 0, x: 0, toJSON: () => ({}) }) as DOMRect;
  vi.spyOn(Element.prototype, 'clientHeight', 'get').mockImplementation(function (this: Element) {
    return this.classList.contains('content') ? 490 : 0;
  });
  vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
    if (this.tagName === 'TBODY') return rect(100 - document.querySelector('.content')!.scrollTop, 0);
    return rect(0, this.tagName === 'TR' ? 49 : 0);
  });
}

describe('listing', () => {
  it('starts on the top of the drive without signing in, folders first, then names in locale order', async () => {
    await showBrowser(
      listing([
        file('1', 'b'),
        folder('2', 'b'),
        file('3', 'B', { size: 1024 }),
        folder('4', 'a'),
        file('5', 'a.txt'),
        file('6', 'B', { size: 3072 }),
      ]),
    );
    expect(native().http.map((c) => `${c.method} ${c.path}`)).toEqual([`GET ${ROOT}`]);
    expect(rowNames()).toEqual(['a', 'b', 'a.txt', 'b', 'B', 'B']);
    // Equal names keep the service's order.
    const sizes = screen.getAllByRole<HTMLTableRowElement>('row').slice(5).map((row) => row.cells[1].textContent);
    expect(sizes).toEqual(['1 KB', '3 KB']);
  });

  it('shows a folder row with a dash and no download, a file row with size and date', async () => {
    await showBrowser(listing([folder('d', 'Documenti'), file('f', 'foto.jpg', { isFavorite: true })]));
    const folderRow = within(rowOf('Documenti'));
    expect(folderRow.getByText('—')).toBeInTheDocument();
    expect(folderRow.queryByTitle('Scarica')).not.toBeInTheDocument();
    expect(folderRow.getByTitle('Condividi (copia link)')).toBeInTheDocument();
    const fileRow = within(rowOf('foto.jpg'));
    expect(fileRow.getByText('2 KB')).toBeInTheDocument();
    expect(fileRow.getByText('05 mar 2025')).toBeInTheDocument();
    expect(fileRow.getByTitle('Scarica')).toBeInTheDocument();
    expect(fileRow.getByLabelText('Preferito')).toBeInTheDocument();
    expect(within(rowOf('Documenti')).queryByLabelText('Preferito')).not.toBeInTheDocument();
  });

  it('draws each control with its own icon and size', async () => {
    await showBrowser(listing([folder('d', 'Documenti'), file('f', 'foto.jpg', { isFavorite: true })]));
    const icon = (control: Element) => {
      const svg = control.querySelector('svg')!;
      return [svg.getAttribute('class')!.split(' ')[1], svg.getAttribute('width')];
    };
    const [sidebar, topCrumb] = screen.getAllByRole('button', { name: 'I miei file' });
    expect(
      [
        screen.getByTitle('Sincronizzazione'),
        screen.getByTitle('Esci'),
        sidebar,
        topCrumb,
        screen.getByRole('button', { name: 'Aggiorna' }),
        screen.getByRole('button', { name: 'Cartella' }),
        screen.getByRole('button', { name: 'Carica file' }),
      ].map(icon),
    ).toEqual([
      ['lucide-refresh-ccw', '14'],
      ['lucide-log-out', '14'],
      ['lucide-house', '14'],
      ['lucide-house', '12'],
      ['lucide-refresh-cw', '14'],
      ['lucide-folder-plus', '14'],
      ['lucide-upload', '14'],
    ]);
    const fileRow = rowOf('foto.jpg');
    expect(['Preferiti', 'Scarica', 'Condividi (copia link)', 'Cestina'].map((t) => icon(within(fileRow).getByTitle(t)))).toEqual([
      ['lucide-star-off', '14'],
      ['lucide-download', '14'],
      ['lucide-share-2', '14'],
      ['lucide-trash', '14'],
    ]);
    expect(icon(within(rowOf('Documenti')).getByTitle('Preferiti'))).toEqual(['lucide-star', '14']);
  });

  it('opens a folder on double click, follows the breadcrumb back, and does not list the open folder again', async () => {
    const user = await showBrowser(listing([folder('d/1', 'Documenti')]));
    native().route('GET', `${ROOT}?parentId=d%2F1`, listing([file('x', 'dentro.txt')], { breadcrumb: [{ uid: 'd/1', name: 'Documenti' }] }));
    await user.dblClick(screen.getByText('Documenti'));
    expect(await screen.findByText(drawn('dentro.txt'))).toBeInTheDocument();

    await user.click(screen.getByRole('button', { name: 'Documenti' }));
    const [sidebar, topCrumb] = screen.getAllByRole('button', { name: 'I miei file' });
    expect(sidebar).toHaveClass('nav', 'active');
    await user.click(topCrumb);
    await screen.findByText(drawn('Documenti'));
    expect(native().http.map((c) => c.path)).toEqual([ROOT, `${ROOT}?parentId=d%2F1`, ROOT]);
  });

  it('draws the rows of a long listing that are in view, and the others as they are scrolled to', async () => {
    layOut();
    const names = Array.from({ length: 3000 }, (_, i) => `f${String(i).padStart(4, '0')}`);
    await showBrowser(listing([...[...names].reverse().map((name) => file(name, name)), folder('d2', 'zeta'), folder('d1', 'alfa')]));
    const order = ['alfa', 'zeta', ...names];
    const content = document.querySelector('.content')!;
    const scrollTo = (row: number) => {
      content.scrollTop = 100 + 49 * row;
      fireEvent.scroll(content);
    };
    // The rows left out still take their room, so the list scrolls as far as it is long.
    const room = () =>
      Array.from(document.querySelectorAll<HTMLElement>('tbody tr'), (row) =>
        row.getAttribute('aria-hidden') ? parseFloat(row.style.height) : 49,
      ).reduce((sum, height) => sum + height);

    expect(screen.getAllByRole('columnheader').map((cell) => cell.textContent)).toEqual(['Nome', 'Dimensione', 'Modificato', '']);
    // Ten rows fill the view (eight past the table's head); a margin of drawn rows follows.
    expect(rowNames()).toEqual(order.slice(0, 8 + OVERSCAN));
    expect(room()).toBe(49 * order.length);

    scrollTo(1500);
    expect(rowNames()).toEqual(order.slice(1500 - OVERSCAN, 1510 + OVERSCAN));
    expect(room()).toBe(49 * order.length);
    // A row that stays in view stays the same row.
    const kept = rowOf(order[1505]);
    scrollTo(1501);
    expect(rowOf(order[1505])).toBe(kept);
    expect(within(kept).getByText('2 KB')).toBeInTheDocument();

    scrollTo(order.length - 10);
    expect(rowNames()).toEqual(order.slice(order.length - 10 - OVERSCAN));
    expect(document.querySelector('tbody tr:last-child .name')!.textContent).toBe('f2999');
  });

  it('a new listing supersedes the one under way: that one is cancelled, and its answer changes nothing', async () => {
    const user = await showBrowser();
    const long = deferred<FakeAnswer>();
    const short = deferred<FakeAnswer>();
    native().routeOnce('GET', ROOT, () => long.promise).routeOnce('GET', ROOT, () => short.promise);
    await user.click(screen.getByRole('button', { name: 'Aggiorna' }));
    await user.click(screen.getByRole('button', { name: 'Aggiorna' }));
    await waitFor(() => expect(native().requests('GET', ROOT)).toHaveLength(3));
    expect(native().commandCalls('plugin:http|fetch_cancel')).toHaveLength(1);
    const sorts = vi.mocked(displayOrder);
    sorts.mockClear();
    long.resolve(listing(Array.from({ length: 3000 }, (_, i) => file(`l${i}`, `lungo-${i}`))));
    short.resolve(listing([file('s', 'ultimo.txt')]));
    await waitFor(() => expect(rowNames()).toEqual(['ultimo.txt']));
    // The superseded answer is freed unread: never taken into the page, let alone sorted.
    await waitFor(() => expect(native().commandCalls('plugin:http|fetch_cancel_body')).toHaveLength(1));
    expect(native().commandCalls('plugin:http|fetch_read_body')).toHaveLength(2);
    expect(sorts.mock.calls.map(([items]) => items.length)).toEqual([1]);
    expect(rowNames()).toEqual(['ultimo.txt']);
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('a listing superseded after its answer was taken, while it sorts, changes nothing', async () => {
    const user = await showBrowser();
    native()
      .routeOnce('GET', ROOT, listing([file('l', 'lungo.txt')]))
      .routeOnce('GET', ROOT, listing([file('s', 'ultimo.txt')]));
    const sorted = deferred<DriveItem[]>();
    const sorts = vi.mocked(displayOrder);
    sorts.mockClear().mockImplementationOnce(() => sorted.promise);
    await user.click(screen.getByRole('button', { name: 'Aggiorna' }));
    await waitFor(() => expect(sorts).toHaveBeenCalledTimes(1));
    await user.click(screen.getByRole('button', { name: 'Aggiorna' }));
    await waitFor(() => expect(rowNames()).toEqual(['ultimo.txt']));
    await act(async () => sorted.resolve([file('l', 'lungo.txt')]));
    expect(rowNames()).toEqual(['ultimo.txt']);
  });

  it.each([
    [100.4, '100'],
    [100.6, '100'],
    [42.5, '43'],
    [42.49, '42'],
  ])('storage at %s per cent shows %s', async (percentage, shown) => {
    await showBrowser(listing([], { storage: { used: 1152, limit: '1048576', percentage } }));
    expect(screen.getByText(`${shown}% usato`)).toBeInTheDocument();
    expect(screen.getByText('1.13 KB di 1 MB')).toBeInTheDocument();
    expect(document.querySelector<HTMLElement>('.storage .bar > div')!.style.width).toBe(`${shown}%`);
  });

  it('a stored user of the wrong shape reads as no sign-in: the sign-in screen, not an empty window', async () => {
    native().signedIn('tok', { uid: 'u1', email: { address: 'ada@example.com' } });
    render(<Root />);
    expect(await screen.findByRole('heading', { name: 'Accedi al tuo Drive' })).toBeInTheDocument();
    expect(native().http).toEqual([]);
  });

  it('a listing answered 401 returns to the sign-in screen and leaves the store as it was', async () => {
    native().signedIn('old').route('GET', ROOT, { status: 401, body: { error: 'Token scaduto' } });
    const stored = structuredClone(native().store);
    render(<Root />);
    expect(await screen.findByRole('heading', { name: 'Accedi al tuo Drive' })).toBeInTheDocument();
    expect(native().store).toEqual(stored);
    expect(native().saved).toBeNull();
    expect(screen.queryByText('Token scaduto')).not.toBeInTheDocument();
  });

  const shownListing = () => ({
    rows: rowNames(),
    crumbs: Array.from(document.querySelectorAll('.breadcrumb .crumb'), (crumb) => crumb.textContent),
    storage: document.querySelector('.storage')?.textContent,
  });

  const LOADING = 'Errore caricamento: ';
  it.each([
    ['the service error', { status: 500, body: { error: 'Database giù' } }, 'Database giù'],
    ['a dropped connection', { unreachable: 'http fetch_send: reset' }, `${LOADING}http fetch_send: reset`],
    ['an answer with a status and no reason', { status: 520, body: '' }, `${LOADING}HTTP 520`],
    ['a page of HTML answered 200', { body: '<!DOCTYPE html><p>Accedi' }, `${LOADING}risposta non in formato JSON`],
    ['cut-off JSON', { body: '{"files":[{"uid":"x","name":"a' }, `${LOADING}risposta non in formato JSON`],
    ['null', { body: 'null' }, `${LOADING}risposta vuota`],
    ['an empty answer', { body: '' }, `${LOADING}risposta vuota`],
    ['a list', { body: [] }, `${LOADING}risposta non valida`],
    ['an answer without files', { body: { breadcrumb: [] } }, `${LOADING}risposta non valida: "files" non è un elenco`],
    ['files of the wrong type', { body: { files: { a: 1 } } }, `${LOADING}risposta non valida: "files" non è un elenco`],
    [
      'a breadcrumb of the wrong type',
      { body: { files: [], breadcrumb: 'Documenti' } },
      `${LOADING}risposta non valida: "breadcrumb" non è un elenco`,
    ],
    ['storage of the wrong type', { body: { files: [], storage: 42 } }, `${LOADING}risposta non valida: "storage" non è un oggetto`],
  ] as const)('a failed listing (%s) keeps items, crumbs and storage, and its notice says why', async (_, reply, shown) => {
    const user = await showBrowser(listing([file('f1', 'a.txt')], { breadcrumb: [{ uid: 'd', name: 'Documenti' }] }));
    const before = shownListing();
    expect(before).toEqual({ rows: ['a.txt'], crumbs: ['I miei file', 'Documenti'], storage: '1.5 KB di 1 MB0% usato' });
    native().routeOnce('GET', ROOT, reply);
    await user.click(screen.getByRole('button', { name: 'Aggiorna' }));
    await waitFor(() => expect(notice()).toBe(shown));
    await waitFor(() => expect(screen.queryByText('Caricamento…')).not.toBeInTheDocument());
    expect(shownListing()).toEqual(before);
    // What is shown says it is from before, for as long as it shows.
    expect(screen.getByRole('alert')).toHaveTextContent(`Elenco non aggiornato (${shown}). Clicca "Aggiorna" per riprovare.`);
  });

  it.each([
    ['a page of HTML answered 200', { body: '<!DOCTYPE html><p>Accedi' }, `${LOADING}risposta non in formato JSON`],
    ['a dropped connection', { unreachable: 'http fetch_send: timeout' }, `${LOADING}http fetch_send: timeout`],
    ['the service error', { status: 503, body: { error: 'Servizio in manutenzione' } }, 'Servizio in manutenzione'],
  ] as const)('a first listing that fails (%s) says so while it shows, never "Cartella vuota"', async (_, reply, shown) => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const user = await showBrowser(reply);
    const failed = () => {
      expect(screen.getByRole('alert')).toHaveTextContent(`Cartella non caricata${shown}Clicca "Aggiorna" per riprovare.`);
      expect(screen.queryByText('Cartella vuota')).not.toBeInTheDocument();
    };
    expect(notice()).toBe(shown);
    failed();
    await act(() => vi.advanceTimersByTimeAsync(NOTICE_MS));
    expect(notice()).toBeNull();
    failed();
    native().routeOnce('GET', ROOT, listing([file('f1', 'a.txt')]));
    await user.click(screen.getByRole('button', { name: 'Aggiorna' }));
    await waitFor(() => expect(rowNames()).toEqual(['a.txt']));
    expect(screen.queryByRole('alert')).not.toBeInTheDocument();
  });

  it('a folder that fails to open is the folder shown, and the one a drop goes to', async () => {
    const user = await showBrowser(listing([folder('d1', 'Documenti'), file('f1', 'a.txt')]));
    const inside = `${ROOT}?parentId=d1`;
    native().routeOnce('GET', inside, { status: 503, body: { error: 'Servizio in manutenzione' } });
    await user.dblClick(screen.getByText(drawn('Documenti')));
    expect(await screen.findByRole('alert')).toHaveTextContent('Cartella non caricata');
    // Not the top's items under the folder's name.
    expect(shownListing()).toMatchObject({ rows: [], crumbs: ['I miei file', 'Documenti'] });

    native().route('POST', ROOT, { status: 201 });
    native().routeOnce('GET', inside, listing([file('n', 'nuovo.txt')], { breadcrumb: [{ uid: 'd1', name: 'Documenti' }] }));
    fireEvent.drop(document.querySelector('.app')!, { dataTransfer: { types: ['Files'], files: [new File(['x'], 'nuovo.txt')] } });
    await waitFor(() => expect(rowNames()).toEqual(['nuovo.txt']));
    expect(formParts(native().requests('POST')[0]).map((p) => [p.name, p.value])).toEqual([
      ['file', 'x'],
      ['parentId', 'd1'],
    ]);
  });

  it('a folder being opened is loading until its own listing ends, whatever the folder left answers', async () => {
    const user = await showBrowser(listing([folder('d1', 'Documenti')]));
    const inside = `${ROOT}?parentId=d1`;
    native().routeOnce('GET', inside, listing([], { breadcrumb: [{ uid: 'd1', name: 'Documenti' }] }));
    await user.dblClick(screen.getByText(drawn('Documenti')));
    await screen.findByText('Cartella vuota');
    const left = deferred<FakeAnswer>();
    const top = deferred<FakeAnswer>();
    native().routeOnce('GET', inside, () => left.promise).routeOnce('GET', ROOT, () => top.promise);
    await user.click(screen.getByRole('button', { name: 'Aggiorna' }));
    await user.click(screen.getAllByRole('button', { name: 'I miei file' })[1]);
    await waitFor(() => expect(native().requests('GET', ROOT)).toHaveLength(2));
    left.resolve(listing([]));
    await act(() => left.promise);
    expect(screen.getByText('Caricamento…')).toBeInTheDocument();
    expect(screen.queryByText('Cartella vuota')).not.toBeInTheDocument();
    top.resolve(listing([file('f1', 'a.txt')]));
    await waitFor(() => expect(rowNames()).toEqual(['a.txt']));
  });

  it('an answer for a folder left meanwhile changes nothing', async () => {
    const user = await showBrowser(listing([folder('d1', 'Documenti'), file('f1', 'a.txt')]));
    const late = deferred<FakeAnswer>();
    native().routeOnce('GET', `${ROOT}?parentId=d1`, () => late.promise);
    await user.dblClick(screen.getByText(drawn('Documenti')));
    await waitFor(() => expect(native().requests('GET', `${ROOT}?parentId=d1`)).toHaveLength(1));
    await user.click(screen.getAllByRole('button', { name: 'I miei file' })[1]);
    await waitFor(() => expect(rowNames()).toEqual(['Documenti', 'a.txt']));
    const settle = withFakeTimers();
    late.resolve(listing([file('x', 'dentro.txt')], { breadcrumb: [{ uid: 'd1', name: 'Documenti' }] }));
    await settle();
    expect(shownListing()).toMatchObject({ rows: ['Documenti', 'a.txt'], crumbs: ['I miei file'] });
  });

  it('items without a name are skipped, and a null breadcrumb or storage is none: an empty folder', async () => {
    await showBrowser({ body: { files: [{ uid: 'x', type: 'file' }, null, 'a', { uid: 1, name: 'n' }], breadcrumb: null, storage: null } });
    expect(screen.getByText('Cartella vuota')).toBeInTheDocument();
    expect(screen.getByText('Trascina qui i file o clicca "Carica file".')).toBeInTheDocument();
    expect(document.querySelector('.storage')).toBeNull();
    expect(notice()).toBeNull();
  });
});

describe('actions', () => {
  it('creates a folder with the trimmed name in the open folder, then lists again', async () => {
    const user = await showBrowser();
    vi.spyOn(window, 'prompt').mockReturnValueOnce('  Nuova  ').mockReturnValueOnce('   ').mockReturnValueOnce(null);
    native().route('POST', ROOT, { status: 201, body: { uid: 'n1' } });
    await user.click(screen.getByRole('button', { name: 'Cartella' }));
    expect(await screen.findByText('Cartella creata')).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Cartella' }));
    await user.click(screen.getByRole('button', { name: 'Cartella' }));
    expect(window.prompt).toHaveBeenCalledWith('Nome cartella');
    await waitFor(() => expect(native().requests('GET', ROOT)).toHaveLength(2));
    expect(native().requests('POST').map((c) => c.text)).toEqual(['{"name":"Nuova","parentId":null}']);
  });

  it('trash asks first; cancelled sends nothing, confirmed moves it and lists again', async () => {
    const user = await showBrowser();
    native().route('PUT', `${ROOT}/f1`, { body: {} });
    const confirm = vi.spyOn(window, 'confirm').mockReturnValueOnce(false).mockReturnValueOnce(true);
    await user.click(screen.getByTitle('Cestina'));
    expect(confirm).toHaveBeenCalledWith(`Spostare "${named('a.txt')}" nel cestino?`);
    expect(native().requests('PUT')).toEqual([]);
    await user.click(screen.getByTitle('Cestina'));
    expect(await screen.findByText('Spostato nel cestino')).toBeInTheDocument();
    expect(native().requests('PUT')[0].text).toBe('{"isDeleted":true}');
    await waitFor(() => expect(native().requests('GET', ROOT)).toHaveLength(2));
  });

  it('favourite sends the opposite flag and lists again without a notice', async () => {
    const user = await showBrowser(listing([file('f1', 'a.txt', { isFavorite: true })]));
    native().route('PUT', `${ROOT}/f1`, { body: {} });
    await user.click(screen.getByTitle('Preferiti'));
    await waitFor(() => expect(native().requests('GET', ROOT)).toHaveLength(2));
    expect(native().requests('PUT')[0].text).toBe('{"isFavorite":false}');
    expect(notice()).toBeNull();
  });

  it.each([
    ['opens the download address', { downloadUrl: 'https://cdn.example/a.txt' }, ['https://cdn.example/a.txt'], []],
    ['does nothing visible without an address', { name: 'a.txt' }, [], []],
    ['says the answer was empty', '', [], ['Errore: risposta vuota']],
  ])('download %s', async (_, body, opened, notices) => {
    await showBrowser();
    native().route('GET', `${ROOT}/f1`, { body });
    const shown = recordNotices();
    const settle = withFakeTimers();
    fireEvent.click(screen.getByTitle('Scarica'));
    await settle();
    expect(native().requests('GET', `${ROOT}/f1`)).toHaveLength(1);
    expect(native().opened).toEqual(opened);
    expect(shown).toEqual(notices);
  });

  it('a double click on a file downloads it', async () => {
    const user = await showBrowser();
    native().route('GET', `${ROOT}/f1`, { body: { downloadUrl: 'https://cdn.example/a' } });
    await user.dblClick(screen.getByText(drawn('a.txt')));
    await waitFor(() => expect(native().opened).toEqual(['https://cdn.example/a']));
  });

  it.each([
    ['copies the link', { shareUrl: 'https://s.example/1' }, 'Link copiato negli appunti', 'https://s.example/1'],
    ['says when no link came back', {}, 'Link non generato', ''],
    ['shows the service error', { error: 'Vietato' }, 'Vietato', ''],
  ])('share %s', async (_, body, shown, copied) => {
    const user = await showBrowser();
    native().route('POST', '/api/drive/share', { status: 'error' in body ? 403 : 200, body });
    await user.click(screen.getByTitle('Condividi (copia link)'));
    expect(await screen.findByText(shown)).toBeInTheDocument();
    // A link that never came leaves nothing readable on the clipboard.
    expect(await navigator.clipboard.readText().catch(() => '')).toBe(copied);
  });

  it('"Esci" whose store cannot be saved stays on the drive, signed in as the file says', async () => {
    const user = await showBrowser();
    native().route('POST', '/api/auth/logout', { status: 204 }).fail('plugin:store|save', 'disk full');
    await user.click(screen.getByTitle('Esci'));
    expect(await screen.findByText('Errore: disk full')).toBeInTheDocument();
    expect(screen.getByText('ada@example.com')).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Aggiorna' }));
    await waitFor(() => expect(native().requests('GET', ROOT)).toHaveLength(2));
    expect(native().requests('GET', ROOT)[1].headers.Authorization).toBe('Bearer tok');
  });

  it('"Esci" signs out with the service and returns to the sign-in screen', async () => {
    const user = await showBrowser();
    native().route('POST', '/api/auth/logout', { status: 204 });
    await user.click(screen.getByTitle('Esci'));
    expect(await screen.findByRole('heading', { name: 'Accedi al tuo Drive' })).toBeInTheDocument();
    expect(native().saved).toEqual({});
    expect(screen.getByLabelText('Email')).toHaveValue('');
  });

  it('"Esci" while a listing is under way cancels it, and it reports nothing', async () => {
    const user = await showBrowser();
    const held = deferred<FakeAnswer>();
    native().routeOnce('GET', ROOT, () => held.promise).route('POST', '/api/auth/logout', { status: 204 });
    await user.click(screen.getByRole('button', { name: 'Aggiorna' }));
    await waitFor(() => expect(native().requests('GET', ROOT)).toHaveLength(2));
    await user.click(screen.getByTitle('Esci'));
    expect(await screen.findByRole('heading', { name: 'Accedi al tuo Drive' })).toBeInTheDocument();
    expect(native().commandCalls('plugin:http|fetch_cancel')).toHaveLength(1);
    held.resolve({ status: 500, body: { error: 'Servizio in manutenzione' } });
    // Its answer is freed unread.
    await waitFor(() => expect(native().commandCalls('plugin:http|fetch_cancel_body')).toHaveLength(1));
  });
});

describe('error notices', () => {
  it.each([
    [
      'a download link the opener refuses',
      'Scarica',
      () =>
        native()
          .route('GET', `${ROOT}/f1`, { body: { downloadUrl: 'file:///etc/passwd' } })
          .fail('plugin:opener|open_url', 'Not allowed to open url file:///etc/passwd'),
      'Errore: Not allowed to open url file:///etc/passwd',
    ],
    [
      'a favourite whose connection drops',
      'Preferiti',
      () => native().route('PUT', `${ROOT}/f1`, { unreachable: 'http fetch_send: connection reset' }),
      'Errore: http fetch_send: connection reset',
    ],
    [
      'a share answered with a status and no reason',
      'Condividi (copia link)',
      () => native().route('POST', '/api/drive/share', { status: 520 }),
      'Errore: HTTP 520',
    ],
    [
      'a share answered with nothing',
      'Condividi (copia link)',
      () => native().route('POST', '/api/drive/share', { body: '' }),
      'Errore: risposta vuota',
    ],
  ])('%s: the fallback names the reason', async (_, action, arrange, shown) => {
    const user = await showBrowser();
    arrange();
    await user.click(screen.getByTitle(action));
    await waitFor(() => expect(notice()).toBe(shown));
    expect(native().opened).toEqual([]);
  });
});

describe('names', () => {
  const OVERRIDE = 'fattura\u202Efdp.exe';
  const LINES = 'riga uno\nriga due\r.txt';
  const LONG = `${'x'.repeat(10_000)}.pdf`;
  const BLANKS = `preventivo.pdf${'\u00a0'.repeat(150)}.exe`;
  const MARKS = `a${'\u0301'.repeat(127)}.txt`;

  it('draws each name apart from its surroundings, with marks for overrides and line breaks, whole on hover', async () => {
    await showBrowser(
      listing([file('r', OVERRIDE), file('l', LINES), file('g', LONG), file('b', BLANKS), file('m', MARKS)], {
        breadcrumb: [{ uid: 'd', name: 'cartella\u2067txt.exe' }],
      }),
    );
    const drawn = (selector: string) =>
      Array.from(document.querySelectorAll(selector), (name) => [name.textContent, name.getAttribute('title'), name.getAttribute('dir')]);
    expect(drawn('.row-name .name')).toEqual([
      ['a\u0301\u0301\u0301\u0301\u25cc\u00d7123.txt', 'a\u0301\u0301\u0301\u0301\u25cc\u00d7123.txt', 'auto'],
      ['fattura[U+202E]fdp.exe', 'fattura[U+202E]fdp.exe', 'auto'],
      ['preventivo.pdf[U+00A0]\u00d7150.exe', 'preventivo.pdf[U+00A0]\u00d7150.exe', 'auto'],
      ['riga uno\u240Ariga due\u240D.txt', 'riga uno\u240Ariga due\u240D.txt', 'auto'],
      [LONG, LONG, 'auto'],
    ]);
    expect(drawn('.crumb .clip')).toEqual([['cartella[U+2067]txt.exe', 'cartella[U+2067]txt.exe', 'auto']]);
    // Where a name is cut, its start gives way: the extension is drawn apart and stays whole.
    expect(Array.from(document.querySelectorAll('.row-name .name-end'), (end) => end.textContent)).toEqual([
      '.txt',
      '.exe',
      '.exe',
      '.txt',
      '.pdf',
    ]);
    // Nothing left on the page can reorder what follows it.
    expect(document.body.textContent).not.toMatch(/[\u202a-\u202e\u2066-\u2069]/);
    // Every row keeps its size, date and actions beside a name of any length.
    expect(within(rowOf(LONG)).getByText('2 KB')).toBeInTheDocument();
    expect(within(rowOf(LONG)).getByTitle('Cestina')).toBeInTheDocument();
  });

  it('asks about the trash on one line, the name set apart, a long one with its end', async () => {
    const user = await showBrowser(listing([file('l', LINES), file('r', OVERRIDE), file('g', LONG)]));
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(false);
    await user.click(within(rowOf('riga uno\u240Ariga due\u240D.txt')).getByTitle('Cestina'));
    await user.click(within(rowOf('fattura[U+202E]fdp.exe')).getByTitle('Cestina'));
    await user.click(within(rowOf(LONG)).getByTitle('Cestina'));
    expect(confirm.mock.calls).toEqual([
      ['Spostare "\u2068riga uno\u240Ariga due\u240D.txt\u2069" nel cestino?'],
      ['Spostare "\u2068fattura[U+202E]fdp.exe\u2069" nel cestino?'],
      [`Spostare "\u2068${'x'.repeat(31)}\u2026${'x'.repeat(12)}.pdf\u2069" nel cestino?`],
    ]);
  });

  it('names an upload under way and its notice the same way', async () => {
    await showBrowser();
    const held = deferred<FakeAnswer>();
    native().routeOnce('POST', ROOT, () => held.promise);
    fireEvent.drop(document.querySelector('.app')!, { dataTransfer: { types: ['Files'], files: [new File(['x'], OVERRIDE)] } });
    const button = await uploading('fattura[U+202E]fdp.exe');
    expect(button.querySelector('.clip')).toHaveAttribute('dir', 'auto');
    held.resolve({ status: 201 });
    await waitFor(() => expect(notice()).toBe('Caricato: \u2068fattura[U+202E]fdp.exe\u2069'));
  });
});

describe('uploads', () => {
  const bytes = (text: string) => new TextEncoder().encode(text);

  it('uploads the chosen files one after another, with a notice each, then lists once', async () => {
    const user = await showBrowser();
    native().dialogAnswers.push(['/home/u/a.txt', 'C:\\Users\\u\\b.txt', '/home/u/dir/']);
    Object.assign(native().files, { '/home/u/a.txt': bytes('A'), 'C:\\Users\\u\\b.txt': bytes('B'), '/home/u/dir/': bytes('D') });
    const first = deferred<FakeAnswer>();
    native()
      .routeOnce('POST', ROOT, () => first.promise)
      .routeOnce('POST', ROOT, { status: 413, body: { error: 'Troppo grande' } })
      .routeOnce('POST', ROOT, { status: 201 });

    await user.click(screen.getByRole('button', { name: 'Carica file' }));
    expect(await uploading('a.txt')).toBeDisabled();
    first.resolve({ status: 201 });
    await waitFor(() => expect(native().requests('GET', ROOT)).toHaveLength(2));
    expect(screen.getByRole('button', { name: 'Carica file' })).toBeEnabled();
    expect(native().commandCalls('plugin:dialog|open')[0].args).toEqual({ multiple: true, directory: false });
    // Picked files go by their paths; the native side reads them from disk.
    expect(native().requests('POST').map((c) => c.parts!.filter((part) => 'path' in part))).toEqual([
      [{ path: '/home/u/a.txt' }],
      [{ path: 'C:\\Users\\u\\b.txt' }],
      [{ path: '/home/u/dir/' }],
    ]);
    const uploads = native().requests('POST').map((c) => formParts(c));
    expect(uploads.map((parts) => parts.map((p) => [p.name, p.fileName, p.contentType, p.value]))).toEqual([
      [['file', 'a.txt', 'application/octet-stream', 'A']],
      [['file', 'b.txt', 'application/octet-stream', 'B']],
      [['file', 'file', 'application/octet-stream', 'D']],
    ]);
    expect(notice()).toBe(`Upload fallito (${named('b.txt')}): Troppo grande (non caricati: 1 di 3)`);
  });

  it('names a failure after the file, with its reason also when that is a bare text of the shell', async () => {
    const user = await showBrowser();
    native().dialogAnswers.push('/home/u/secret.txt', ['/home/u/big.bin']);
    native().files['/home/u/big.bin'] = bytes('x');
    native().route('POST', ROOT, { status: 413, body: { error: 'Troppo grande' } });
    await user.click(screen.getByRole('button', { name: 'Carica file' }));
    await waitFor(() =>
      expect(notice()).toBe(`Upload fallito (${named('secret.txt')}): http fetch: path not picked by the user: /home/u/secret.txt`),
    );
    await user.click(screen.getByRole('button', { name: 'Carica file' }));
    // After the first failure has had its time.
    await waitFor(() => expect(notice()).toBe(`Upload fallito (${named('big.bin')}): Troppo grande`), { timeout: 5000 });
  });

  /** Starts a batch of a.txt and b.txt from the dialog; the service holds a.txt's answer back. */
  async function batchHeldAtItsFirstFile(user: ReturnType<typeof userEvent.setup>) {
    native().dialogAnswers.push(['/home/u/a.txt', '/home/u/b.txt']);
    Object.assign(native().files, { '/home/u/a.txt': bytes('A'), '/home/u/b.txt': bytes('B') });
    const first = deferred<FakeAnswer>();
    native().routeOnce('POST', ROOT, () => first.promise).route('POST', ROOT, { status: 201 });
    await user.click(screen.getByRole('button', { name: 'Carica file' }));
    await uploading('a.txt');
    return first;
  }

  it('every upload of a batch carries the token of the session that started it', async () => {
    const user = await showBrowser();
    const first = await batchHeldAtItsFirstFile(user);
    native().store['auth.token'] = 'someone-else';
    first.resolve({ status: 201 });
    await waitFor(() => expect(notice()).toBe(`Caricato: ${named('b.txt')}`));
    expect(native().requests('POST').map((c) => c.headers.Authorization)).toEqual(['Bearer tok', 'Bearer tok']);
  });

  it('"Esci" during a batch stops it: the upload under way is cancelled and the next never sent', async () => {
    const user = await showBrowser();
    native().route('POST', '/api/auth/logout', { status: 204 });
    const first = await batchHeldAtItsFirstFile(user);
    const settle = withFakeTimers();
    fireEvent.click(screen.getByTitle('Esci'));
    await settle();
    expect(screen.getByRole('heading', { name: 'Accedi al tuo Drive' })).toBeInTheDocument();
    expect(native().commandCalls('plugin:http|fetch_cancel')).toHaveLength(1);
    first.resolve({ status: 201 });
    await settle();
    expect(native().requests('POST', ROOT)).toHaveLength(1);
    expect(native().requests('GET', ROOT)).toHaveLength(1);
  });

  it('a cancelled dialog sends nothing and does not list again', async () => {
    await showBrowser();
    native().dialogAnswers.push(null);
    const settle = withFakeTimers();
    fireEvent.click(screen.getByRole('button', { name: 'Carica file' }));
    await settle();
    expect(native().dialogAnswers).toEqual([]);
    expect(native().http).toHaveLength(1);
  });

  it('the tray asks for an upload into the folder open at that moment', async () => {
    const user = await showBrowser(listing([folder('d1', 'Documenti')]));
    native().route('GET', `${ROOT}?parentId=d1`, listing([]));
    await user.dblClick(screen.getByText('Documenti'));
    await screen.findByText('Cartella vuota');
    await waitFor(() => expect(native().listening('tray:upload')).toBe(1));
    native().dialogAnswers.push(['/t/x.txt']);
    native().files['/t/x.txt'] = bytes('x');
    native().route('POST', ROOT, { status: 201 });
    act(() => native().emit('tray:upload', null));
    await waitFor(() => expect(notice()).toBe(`Caricato: ${named('x.txt')}`));
    expect(formParts(native().requests('POST')[0]).map((p) => [p.name, p.value])).toEqual([
      ['file', 'x'],
      ['parentId', 'd1'],
    ]);
    await waitFor(() => expect(native().requests('GET', `${ROOT}?parentId=d1`)).toHaveLength(2));
  });

  it('stops listening to the tray once the user has left the file browser', async () => {
    const user = await showBrowser();
    await waitFor(() => expect(native().listening('tray:upload')).toBe(1));
    native().route('POST', '/api/auth/logout', { status: 204 });
    await user.click(screen.getByTitle('Esci'));
    await screen.findByRole('heading', { name: 'Accedi al tuo Drive' });
    await waitFor(() => expect(native().listening('tray:upload')).toBe(0));
  });
});

describe('dropping files', () => {
  const drag = (types: string[], files: File[] = []) => ({ dataTransfer: { types, files } });

  it('shows the overlay while files are dragged over, counting nested enters and leaves', async () => {
    await showBrowser();
    const app = document.querySelector('.app')!;
    const cell = screen.getByText(drawn('a.txt'));
    fireEvent.dragEnter(app, drag(['Files']));
    expect(screen.getByText('Rilascia per caricare in questa cartella')).toBeInTheDocument();
    fireEvent.dragEnter(cell, drag(['Files']));
    fireEvent.dragLeave(app, drag(['Files']));
    expect(screen.getByText('Rilascia per caricare in questa cartella')).toBeInTheDocument();
    fireEvent.dragLeave(cell, drag(['Files']));
    expect(screen.queryByText('Rilascia per caricare in questa cartella')).not.toBeInTheDocument();
    // A stray leave does not leave the count below zero.
    fireEvent.dragLeave(app, drag(['Files']));
    fireEvent.dragEnter(app, drag(['Files']));
    expect(screen.getByText('Rilascia per caricare in questa cartella')).toBeInTheDocument();
  });

  it('uploads dropped files with their own type into the open folder, then lists once', async () => {
    await showBrowser();
    native().route('POST', ROOT, { status: 201 });
    const app = document.querySelector('.app')!;
    fireEvent.dragEnter(app, drag(['Files']));
    fireEvent.drop(app, drag(['Files'], [new File(['<p>'], 'p.html', { type: 'text/html' }), new File(['?'], 'raw')]));
    expect(screen.queryByText('Rilascia per caricare in questa cartella')).not.toBeInTheDocument();
    await waitFor(() => expect(native().requests('GET', ROOT)).toHaveLength(2));
    expect(native().requests('POST').map((c) => formParts(c)[0].contentType)).toEqual([
      'text/html',
      'application/octet-stream',
    ]);
    expect(notice()).toBe(`Caricato: ${named('raw')}`);
  });

  it('a drag without files shows no overlay and a drop of it uploads nothing', async () => {
    await showBrowser();
    const app = document.querySelector('.app')!;
    fireEvent.dragEnter(app, drag(['text/plain', 'text/uri-list']));
    expect(screen.queryByText('Rilascia per caricare in questa cartella')).not.toBeInTheDocument();
    const settle = withFakeTimers();
    fireEvent.drop(app, drag(['text/plain']));
    await settle();
    expect(native().http).toHaveLength(1);
  });
});

describe('notices', () => {
  it('each stays 3,500 ms from when it appears; an earlier timer does not end a later notice', async () => {
    await showBrowser();
    native().route('PUT', `${ROOT}/f1`, { body: {} });
    native().route('POST', '/api/drive/share', { body: { shareUrl: 'https://s/1' } });
    vi.spyOn(window, 'confirm').mockReturnValue(true);

    vi.useFakeTimers();
    const step = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
    fireEvent.click(screen.getByTitle('Cestina'));
    await step(0);
    expect(notice()).toBe('Spostato nel cestino');
    await step(1000);
    fireEvent.click(screen.getByTitle('Condividi (copia link)'));
    await step(0);
    expect(notice()).toBe('Link copiato negli appunti');
    await step(3490);
    expect(notice()).toBe('Link copiato negli appunti');
    await step(10);
    expect(notice()).toBeNull();
  });

  it('a failed upload of a dropped batch stays its full time and counts the files not uploaded', async () => {
    await showBrowser();
    const held = [deferred<FakeAnswer>(), deferred<FakeAnswer>(), deferred<FakeAnswer>()];
    for (const answer of held) native().routeOnce('POST', ROOT, () => answer.promise);
    const shown = recordNotices();
    const files = ['primo.txt', 'secondo.txt', 'terzo.txt'].map((name) => new File(['x'], name));
    fireEvent.drop(document.querySelector('.app')!, { dataTransfer: { types: ['Files'], files } });
    const sent = (count: number) => waitFor(() => expect(native().requests('POST')).toHaveLength(count));
    await sent(1);
    held[0].resolve({ status: 507, body: { error: 'Spazio esaurito' } });
    await sent(2);
    const failure = `Upload fallito (${named('primo.txt')}): Spazio esaurito`;
    expect(notice()).toBe(`${failure} (non caricati: 1 di 3)`);
    // The second file's success does not take the failure off the screen.
    held[1].resolve({ status: 201 });
    await sent(3);
    expect(notice()).toBe(`${failure} (non caricati: 1 di 3)`);
    // From here on the clock is the test's.
    vi.useFakeTimers();
    const step = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
    held[2].resolve({ status: 507, body: { error: 'Spazio esaurito' } });
    await step(0);
    // The same notice, counting anew, and shown afresh.
    expect(notice()).toBe(`${failure} (non caricati: 2 di 3)`);
    await step(3490);
    expect(notice()).toBe(`${failure} (non caricati: 2 di 3)`);
    await step(10);
    expect(notice()).toBeNull();
    expect(shown).toEqual([`${failure} (non caricati: 1 di 3)`, `${failure} (non caricati: 2 di 3)`]);
  });
});

describe('the notice area', () => {
  type Step = [at: number, kind: Notice['kind'], text: string, key?: object];
  const BATCH = {};
  it.each<[string, Step[], [at: number, shown: string | null][]]>([
    ['a success replaces a success', [[0, 'ok', 'A'], [1000, 'ok', 'B']], [[1000, 'B'], [4499, 'B'], [4500, null]]],
    ['a failure replaces a success at once', [[0, 'ok', 'A'], [1000, 'err', 'E']], [[1000, 'E'], [4499, 'E'], [4500, null]]],
    [
      'a success waits until the failure shown has had its time',
      [[0, 'err', 'E'], [1000, 'ok', 'A']],
      [[1000, 'E'], [3499, 'E'], [3500, 'A'], [6999, 'A'], [7000, null]],
    ],
    ['a later failure waits its turn', [[0, 'err', 'E'], [1000, 'err', 'F']], [[3499, 'E'], [3500, 'F'], [7000, null]]],
    ['the same failure again is shown afresh, once', [[0, 'err', 'E'], [2000, 'err', 'E']], [[5499, 'E'], [5500, null]]],
    [
      'the same failure again while others wait takes its turn after them',
      [[0, 'err', 'E'], [1000, 'err', 'F'], [2000, 'err', 'E']],
      [[3499, 'E'], [3500, 'F'], [7000, 'E'], [10499, 'E'], [10500, null]],
    ],
    [
      'a success still waiting gives way to what comes after it',
      [[0, 'err', 'E'], [500, 'ok', 'A'], [1000, 'err', 'F']],
      [[3500, 'F'], [6999, 'F'], [7000, null]],
    ],
    [
      'a notice of the same batch takes the place of the one shown',
      [[0, 'err', 'E1', BATCH], [1000, 'err', 'E2', BATCH]],
      [[1000, 'E2'], [4499, 'E2'], [4500, null]],
    ],
    [
      'and of the one waiting',
      [[0, 'err', 'E'], [100, 'err', 'B1', BATCH], [200, 'err', 'B2', BATCH]],
      [[3499, 'E'], [3500, 'B2'], [7000, null]],
    ],
  ])('%s', (_, steps, timeline) => {
    vi.useFakeTimers();
    const { result } = renderHook(() => useNotice());
    const events = [
      ...steps.map(([at, kind, text, key]) => ({ at, run: () => result.current.notify(kind, text, key) })),
      ...timeline.map(([at, expected]) => ({ at, run: () => expect([at, result.current.notice?.text ?? null]).toEqual([at, expected]) })),
    ].sort((a, b) => a.at - b.at);
    let now = 0;
    for (const event of events) {
      act(() => vi.advanceTimersByTime(event.at - now));
      now = event.at;
      act(event.run);
    }
  });
});

import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { Root } from '../screens/Root';
import { useFakeNative } from '../test/fakeNative';
import { displayPath } from './displayPath';
import type { SyncStatus } from './engine';
import { SyncPanel } from './SyncPanel';

const native = useFakeNative();

const DEFAULT = '/home/u/Quelto Drive';
const idle: SyncStatus = { running: false, folder: '', last_push_at: null, last_pull_at: null, queue_size: 0, error: null };
let engine: SyncStatus;

const step = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));
const button = (name: string) => screen.getByRole('button', { name });
const row = (label: string) => screen.getByText(label).closest('.sync-row') as HTMLElement;

beforeEach(() => {
  vi.useFakeTimers();
  engine = { ...idle };
  native().signedIn('tok');
  Object.assign(native().commands, {
    sync_default_folder: () => DEFAULT,
    sync_status: () => engine,
    sync_start: ({ settings }: { settings: { folder: string } }) => {
      engine = { ...engine, running: true, folder: settings.folder };
      return engine;
    },
    sync_stop: () => {
      engine = { ...engine, running: false };
      return engine;
    },
  });
});

async function openPanel() {
  const onClose = vi.fn();
  render(<SyncPanel onClose={onClose} />);
  await step();
  return onClose;
}

describe('opening', () => {
  it('before any start shows the default folder, "Fermo", "mai" and no activity', async () => {
    await openPanel();
    expect(native().calls.map((c) => (c.cmd === 'plugin:event|listen' ? `listen ${c.args.event}` : c.cmd))).toEqual([
      'sync_default_folder',
      'listen sync:status',
      'listen sync:activity',
      'listen sync:error',
      'sync_status',
    ]);
    expect(within(row('Cartella locale')).getByTitle(DEFAULT)).toHaveTextContent(DEFAULT);
    expect(within(row('Stato')).getByText('Fermo')).toBeInTheDocument();
    expect(within(row('Ultimo push')).getByText('mai')).toBeInTheDocument();
    expect(within(row('Ultimo pull')).getByText('mai')).toBeInTheDocument();
    expect(screen.getByText('Nessuna attività ancora.')).toBeInTheDocument();
    expect(button('Cambia')).toBeEnabled();
    expect(button('Apri')).toBeEnabled();
    expect(button('Avvia sync')).toBeEnabled();
  });

  it('while the engine runs shows its folder, "Attivo", its times and error, and no folder change', async () => {
    engine = { ...idle, running: true, folder: '/data/altro', last_push_at: '2025-03-05T19:03:09Z', error: 'push: rete giù' };
    await openPanel();
    expect(within(row('Cartella locale')).getByTitle('/data/altro')).toBeInTheDocument();
    expect(within(row('Stato')).getByText('Attivo')).toBeInTheDocument();
    expect(within(row('Stato')).getByText('· push: rete giù')).toHaveClass('err-text');
    expect(within(row('Ultimo push')).getByText('14:03:09')).toBeInTheDocument();
    expect(button('Cambia')).toBeDisabled();
    expect(button('Stop')).toBeEnabled();
  });

  it('draws the controls with their icons', async () => {
    await openPanel();
    const icon = (control: Element) => control.querySelector('svg')!.getAttribute('class')!.split(' ')[1];
    expect([button('Cambia'), button('Apri'), button('Avvia sync'), screen.getByTitle('Aggiorna')].map(icon)).toEqual([
      'lucide-folder',
      'lucide-folder-open',
      'lucide-play',
      'lucide-refresh-cw',
    ]);
  });

  it('with an empty default folder shows "Non impostata" and cannot start or open', async () => {
    native().commands.sync_default_folder = () => '';
    await openPanel();
    expect(screen.getByText('Non impostata')).toBeInTheDocument();
    expect(button('Avvia sync')).toBeDisabled();
    expect(button('Apri')).toBeDisabled();
  });
});

describe('folder', () => {
  it('a folder chosen with "Cambia" survives the polls and is the one started', async () => {
    engine = { ...idle, folder: '/vecchia' };
    await openPanel();
    expect(screen.getByTitle('/vecchia')).toBeInTheDocument();
    native().dialogAnswers.push('/nuova');
    fireEvent.click(button('Cambia'));
    await step();
    expect(native().commandCalls('plugin:dialog|open')[0].args).toEqual({ multiple: false, directory: true });
    await step(3000);
    await step(3000);
    expect(native().commandCalls('sync_status')).toHaveLength(3);
    expect(screen.getByTitle('/nuova')).toBeInTheDocument();

    fireEvent.click(button('Avvia sync'));
    await step();
    expect(native().commandCalls('sync_start')[0].args).toEqual({
      settings: { enabled: true, folder: '/nuova', api_base: 'https://drive.quelto.com', token: 'tok' },
    });
  });

  it('a cancelled "Cambia" keeps the folder; "Apri" is refused by the shell and shows nothing', async () => {
    await openPanel();
    native().dialogAnswers.push(null);
    fireEvent.click(button('Cambia'));
    fireEvent.click(button('Apri'));
    await step();
    expect(screen.getByTitle(DEFAULT)).toBeInTheDocument();
    expect(native().commandCalls('plugin:opener|open_path')[0].args).toEqual({ path: DEFAULT });
  });
});

describe('start and stop', () => {
  it('start is busy until the engine answers, then follows it; stop brings it back', async () => {
    let release!: () => void;
    const started = new Promise<void>((r) => (release = r));
    const start = native().commands.sync_start;
    native().commands.sync_start = async (args) => {
      await started;
      return start(args);
    };
    await openPanel();
    fireEvent.click(button('Avvia sync'));
    await step();
    expect(button('Avvia sync')).toBeDisabled();
    release();
    await step();
    expect(within(row('Stato')).getByText('Attivo')).toBeInTheDocument();
    expect(button('Stop')).toBeEnabled();

    fireEvent.click(button('Stop'));
    await step();
    expect(native().commandCalls('sync_stop')).toHaveLength(1);
    expect(within(row('Stato')).getByText('Fermo')).toBeInTheDocument();
  });

  it('without a stored token alerts "Effettua login prima" and sends no command', async () => {
    native().store = {};
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    await openPanel();
    fireEvent.click(button('Avvia sync'));
    await step();
    expect(alert).toHaveBeenCalledWith('Effettua login prima');
    expect(native().commandCalls('sync_start')).toEqual([]);
    expect(button('Avvia sync')).toBeEnabled();
  });

  it.each([
    ['the refusal text', 'Sync già attivo', 'Sync già attivo'],
    ['"Errore" for an empty text', '', 'Errore'],
  ])('a refused start alerts %s', async (_, text, shown) => {
    native().fail('sync_start', text);
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    await openPanel();
    fireEvent.click(button('Avvia sync'));
    await step();
    expect(alert).toHaveBeenCalledWith(shown);
    expect(button('Avvia sync')).toBeEnabled();
  });

  it('a failed status poll only reaches the console', async () => {
    await openPanel();
    const console = vi.spyOn(globalThis.console, 'error').mockImplementation(() => {});
    native().fail('sync_status', 'engine gone');
    await step(3000);
    expect(console).toHaveBeenCalledWith('engine gone');
    expect(within(row('Stato')).getByText('Fermo')).toBeInTheDocument();
  });
});

describe('events', () => {
  const activity = (n: number) => ({ kind: 'push', path: `${DEFAULT}/f${n}.txt`, message: null, at: '2025-03-05T19:03:09Z' });
  const paths = () => Array.from(document.querySelectorAll('.sync-list-path'), (el) => el.textContent);

  it('lists activities newest first and keeps the latest 50', async () => {
    await openPanel();
    for (let n = 1; n <= 51; n++) act(() => native().emit('sync:activity', activity(n)));
    expect(paths()).toHaveLength(50);
    expect(paths()[0]).toBe('f51.txt');
    expect(paths()[49]).toBe('f2.txt');
    expect(screen.getAllByText('14:03:09').length).toBe(50);
  });

  it('draws a path apart from its row, with marks for an override and a line break in a name', async () => {
    await openPanel();
    act(() => native().emit('sync:activity', { ...activity(1), kind: 'pull', path: `${DEFAULT}/fattura\u202Efdp.exe` }));
    act(() => native().emit('sync:activity', { ...activity(2), kind: 'pull', path: `${DEFAULT}/a\nb.txt` }));
    expect(paths()).toEqual(['a\u240Ab.txt', 'fattura[U+202E]fdp.exe']);
    expect(document.querySelector('.sync-list-path')).toHaveAttribute('dir', 'auto');
    // A path cut short by its room keeps its extension in view.
    expect(Array.from(document.querySelectorAll('.sync-list-path .name-end'), (end) => end.textContent)).toEqual(['.txt', '.exe']);
  });

  it('an engine error adds an "errore" row with its text and time of arrival, and the status shows it', async () => {
    vi.setSystemTime(new Date('2025-03-05T19:10:00Z'));
    await openPanel();
    act(() => native().emit('sync:error', 'pull: listing failed'));
    act(() => native().emit('sync:status', { ...idle, running: true, folder: DEFAULT, error: 'pull: listing failed' }));
    const [entry] = screen.getAllByRole('listitem');
    expect(entry).toHaveAttribute('data-kind', 'error');
    expect(within(entry).getByText('errore')).toHaveClass('sync-list-path');
    expect(within(entry).getByText('pull: listing failed')).toHaveClass('sync-list-msg');
    expect(within(entry).getByText('14:10:00')).toBeInTheDocument();
    expect(within(row('Stato')).getByText('Attivo')).toBeInTheDocument();
    expect(within(row('Stato')).getByText('· pull: listing failed')).toBeInTheDocument();
  });

  it('shows each kind of activity with a dash for a missing path', async () => {
    await openPanel();
    for (const kind of ['push', 'pull', 'conflict', 'delete', 'other']) {
      act(() => native().emit('sync:activity', { kind, path: kind === 'other' ? '' : `/x/${kind}`, message: kind, at: '2025-03-05T19:03:09Z' }));
    }
    expect(paths()).toEqual(['—', 'delete', 'conflict', 'pull', 'push']);
    const icons = Array.from(document.querySelectorAll('.sync-list li > svg'), (svg) => [
      svg.getAttribute('class')!.split(' ')[1],
      svg.getAttribute('stroke'),
      svg.getAttribute('width'),
    ]);
    expect(icons).toEqual([
      ['lucide-circle-exclamation-point', 'var(--muted-2)', '12'],
      ['lucide-trash', 'var(--danger)', '12'],
      ['lucide-git-merge', 'var(--warn)', '12'],
      ['lucide-arrow-down', '#3b82f6', '12'],
      ['lucide-arrow-up', 'var(--accent-3)', '12'],
    ]);
  });
});

describe('closing', () => {
  it('ends the subscriptions and the poll without stopping the engine; reopening starts empty', async () => {
    native().route('GET', '/api/drive/files', { body: { files: [] } });
    render(<Root />);
    await step();
    await step();
    fireEvent.click(button('Sincronizzazione'));
    await step();
    fireEvent.click(button('Avvia sync'));
    await step();
    act(() => native().emit('sync:activity', { kind: 'pull', path: `${DEFAULT}/a`, message: null, at: '2025-03-05T19:03:09Z' }));
    expect(screen.getByText('a')).toBeInTheDocument();

    fireEvent.click(screen.getByTitle('Chiudi'));
    await step();
    expect(native().listening('sync:activity')).toBe(0);
    expect(native().listening('sync:status')).toBe(0);
    expect(native().listening('sync:error')).toBe(0);
    const polls = native().commandCalls('sync_status').length;
    await step(9000);
    expect(native().commandCalls('sync_status')).toHaveLength(polls);

    fireEvent.click(button('Sincronizzazione'));
    await step();
    expect(screen.getByText('Nessuna attività ancora.')).toBeInTheDocument();
    expect(within(row('Stato')).getByText('Attivo')).toBeInTheDocument();
    expect(native().commandCalls('sync_stop')).toEqual([]);
  });

  it('a panel closed before its subscriptions were made still ends them once they are', async () => {
    const { unmount } = render(<SyncPanel onClose={vi.fn()} />);
    unmount();
    await step();
    expect(native().commandCalls('plugin:event|listen')).toHaveLength(3);
    expect(native().listening('sync:status') + native().listening('sync:activity') + native().listening('sync:error')).toBe(0);
  });
});

describe('displayPath', () => {
  it.each([
    ['/home/u/Drive/a/b.txt', '/home/u/Drive', 'a/b.txt'],
    ['/elsewhere/c.txt', '/home/u/Drive', 'c.txt'],
    ['C:\\Drive\\d\\e.txt', 'C:\\Drive', 'd\\e.txt'],
    ['/home/u/Drive/f.txt', '/home/u/Drive/', 'f.txt'],
    ['/home/u/Drive2/x.txt', '/home/u/Drive', 'x.txt'],
    ['/home/u/Drive', '/home/u/Drive', 'Drive'],
    ['/a/b/', '', '/a/b/'],
    ['plain', '', 'plain'],
  ])('%s in %s shows %s', (path, folder, shown) => {
    expect(displayPath(path, folder)).toBe(shown);
  });
});

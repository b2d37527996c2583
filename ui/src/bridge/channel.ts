// The page's single road to the native side (docs/bridge.md): a call is a 'quelto:call' event on
// the document, which the shell's own script (in a script world the page cannot reach) forwards
// with the address of this frame; its answer comes back as a 'quelto:answer' event. Native
// events come back through window.__quelto_bridge.emit.

/** A failed call rejects with the native side's failure text itself, a bare string. */
export type BridgeFailure = string;

interface EventReceiver {
  emit(listenerId: number, event: string, payload: unknown): void;
}

declare global {
  interface Window {
    __quelto_bridge?: EventReceiver;
  }
}

interface Answer {
  id: number;
  ok?: unknown;
  err?: string;
}

// A value that cannot be serialised would never reach the native side, and the call would stay
// unanswered forever, so every argument is checked before it is sent.
function isPlainJson(value: unknown, depth = 0): boolean {
  if (depth > 64) return false;
  if (value === null) return true;
  switch (typeof value) {
    case 'boolean':
    case 'string':
      return true;
    case 'number':
      return Number.isFinite(value);
    case 'object': {
      if (Array.isArray(value)) return value.every((v) => isPlainJson(v, depth + 1));
      const proto = Object.getPrototypeOf(value);
      if (proto !== Object.prototype && proto !== null) return false;
      return Object.values(value as object).every((v) => isPlainJson(v, depth + 1));
    }
    default:
      return false;
  }
}

const waiting = new Map<number, { resolve: (value: unknown) => void; reject: (failure: BridgeFailure) => void }>();
let nextCall = 1;
let answering = false;

function receiveAnswers(): void {
  if (answering) return;
  answering = true;
  document.addEventListener('quelto:answer', (event) => {
    const answer = (event as CustomEvent<Answer>).detail;
    const call = answer && waiting.get(answer.id);
    if (!call) return;
    waiting.delete(answer.id);
    if ('err' in answer) call.reject(String(answer.err));
    else call.resolve(answer.ok);
  });
}

/** Calls a native command or a facility command key ("plugin:<facility>|<command>"). */
export function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  if (!isPlainJson(args)) return Promise.reject(`arguments of ${cmd} are not plain JSON`);
  receiveAnswers();
  const id = nextCall++;
  return new Promise<T>((resolve, reject) => {
    waiting.set(id, { resolve: resolve as (value: unknown) => void, reject });
    document.dispatchEvent(new CustomEvent('quelto:call', { detail: { id, cmd, args } }));
  });
}

export type Unlisten = () => void;

const handlers = new Map<number, (payload: unknown) => void>();

function installReceiver(): void {
  if (window.__quelto_bridge) return;
  window.__quelto_bridge = {
    emit(listenerId, _event, payload) {
      handlers.get(listenerId)?.(payload);
    },
  };
}

/** Subscribes to a native event; the answer ends the subscription. */
export async function listen<T>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  installReceiver();
  const id = await invoke<number>('plugin:event|listen', { event });
  handlers.set(id, handler as (payload: unknown) => void);
  return () => {
    if (!handlers.delete(id)) return;
    invoke('plugin:event|unlisten', { event, id }).catch((error) => console.error(error));
  };
}

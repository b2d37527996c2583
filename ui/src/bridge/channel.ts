// The page's single road to the native side (docs/bridge.md): calls go through the `quelto`
// script-message handler, events come back through window.__quelto_bridge.emit.

/** A failed call rejects with the native side's failure text itself, a bare string. */
export type BridgeFailure = string;

interface NativeHandler {
  postMessage(message: { cmd: string; args: Record<string, unknown> }): Promise<unknown>;
}

interface EventReceiver {
  emit(listenerId: number, event: string, payload: unknown): void;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { quelto?: NativeHandler } };
    __quelto_bridge?: EventReceiver;
  }
}

// A value that cannot be serialised would leave the native promise unsettled forever, so every
// argument is checked before it is posted.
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

function failureText(error: unknown): BridgeFailure {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

/** Calls a native command or a facility command key ("plugin:<facility>|<command>"). */
export async function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const handler = window.webkit?.messageHandlers?.quelto;
  if (!handler) throw 'native channel unavailable';
  if (!isPlainJson(args)) throw `arguments of ${cmd} are not plain JSON`;
  try {
    return (await handler.postMessage({ cmd, args })) as T;
  } catch (error) {
    throw failureText(error);
  }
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

import '@testing-library/jest-dom/vitest';
import { cleanup } from '@testing-library/react';
import { afterEach, vi } from 'vitest';

// jsdom has no ClipboardItem. Like the web view's, this one takes content that may still be on its
// way; the clipboard stub of user-event reads it through `types` and `getType`.
class ClipboardItemStub {
  constructor(private readonly data: Record<string, string | Blob | PromiseLike<string | Blob>>) {}
  get types() {
    return Object.keys(this.data);
  }
  async getType(type: string): Promise<Blob> {
    const value = await this.data[type];
    return value instanceof Blob ? value : new Blob([value], { type });
  }
}
if (!('ClipboardItem' in globalThis)) {
  Object.defineProperty(globalThis, 'ClipboardItem', { value: ClipboardItemStub, configurable: true });
}

// jsdom's Blob cannot give its bytes as the web view's does; the interface reads dropped files
// as streams, slice by slice. This one gives them in chunks of 64 KiB, as a file read would.
if (!('stream' in Blob.prototype)) {
  Object.defineProperty(Blob.prototype, 'stream', {
    configurable: true,
    value(this: Blob): ReadableStream<Uint8Array> {
      const blob = this;
      let bytes: Promise<Uint8Array> | undefined;
      let at = 0;
      return new ReadableStream<Uint8Array>({
        async pull(controller) {
          bytes ??= new Promise((resolve, reject) => {
            const reader = new FileReader();
            reader.onload = () => resolve(new Uint8Array(reader.result as ArrayBuffer));
            reader.onerror = () => reject(reader.error);
            reader.readAsArrayBuffer(blob);
          });
          const all = await bytes;
          if (at >= all.length) return controller.close();
          controller.enqueue(all.slice(at, at + 65536));
          at += 65536;
        },
      });
    },
  });
}
// Node 20 has no ArrayBuffer.prototype.transfer (the web view has): detaching is what it does here.
if (!('transfer' in ArrayBuffer.prototype)) {
  Object.defineProperty(ArrayBuffer.prototype, 'transfer', {
    configurable: true,
    value(this: ArrayBuffer, length = 0): ArrayBuffer {
      const moved = structuredClone(this, { transfer: [this] });
      return moved.slice(0, length);
    },
  });
}

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

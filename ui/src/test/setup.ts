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
// in slices with arrayBuffer().
if (!('arrayBuffer' in Blob.prototype)) {
  Object.defineProperty(Blob.prototype, 'arrayBuffer', {
    configurable: true,
    value(this: Blob): Promise<ArrayBuffer> {
      return new Promise((resolve, reject) => {
        const reader = new FileReader();
        reader.onload = () => resolve(reader.result as ArrayBuffer);
        reader.onerror = () => reject(reader.error);
        reader.readAsArrayBuffer(this);
      });
    },
  });
}

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

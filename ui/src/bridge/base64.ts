// Answer bodies cross the native channel as base64 text.

// The web view decodes base64 natively: a folder listing of 10,000 items is some 3 MB of it,
// which the loop below takes tens of milliseconds for, all in one task of the page's thread.
const nativeDecode = (Uint8Array as { fromBase64?: (text: string) => Uint8Array }).fromBase64;

export function base64ToBytes(text: string): Uint8Array {
  if (nativeDecode) return nativeDecode.call(Uint8Array, text);
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// The drive operations the screens use; every one but the upload is one apiRequest.
import { httpFetch } from '../bridge';
import { ApiError, apiRequest, authHeaders, errorField, jsonRequest, parseJsonOrNull } from './api';
import { encodeMultipart, type FormPart } from './multipart';
import { SERVICE_ORIGIN } from './origin';
import type { Details, Listing, ShareAnswer } from './types';

const FILES = '/api/drive/files';
const item = (uid: string) => `${FILES}/${encodeURIComponent(uid)}`;

export function listFolder(parentId: string | null): Promise<Listing | null> {
  return apiRequest(parentId ? `${FILES}?parentId=${encodeURIComponent(parentId)}` : FILES);
}

export function createFolder(name: string, parentId: string | null): Promise<unknown> {
  return apiRequest(FILES, jsonRequest('POST', { name, parentId }));
}

export function getDetails(uid: string): Promise<Details | null> {
  return apiRequest(item(uid));
}

export async function moveToTrash(uid: string): Promise<void> {
  await apiRequest(item(uid), jsonRequest('PUT', { isDeleted: true }));
}

export async function setFavorite(uid: string, isFavorite: boolean): Promise<void> {
  await apiRequest(item(uid), jsonRequest('PUT', { isFavorite }));
}

export function shareItem(uid: string): Promise<ShareAnswer | null> {
  return apiRequest('/api/drive/share', jsonRequest('POST', { fileUid: uid, isPublic: true, expiresIn: 168 }));
}

function readBlob(blob: Blob): Promise<Uint8Array> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(new Uint8Array(reader.result as ArrayBuffer));
    reader.onerror = () => reject(reader.error);
    reader.readAsArrayBuffer(blob);
  });
}

/** Bytes read from disk go as application/octet-stream; a dropped file keeps its own type. */
export async function uploadFile(data: Uint8Array | Blob, fileName: string, parentId: string | null) {
  const bytes = ArrayBuffer.isView(data);
  const parts: FormPart[] = [
    {
      name: 'file',
      fileName,
      contentType: !bytes && data.type ? data.type : 'application/octet-stream',
      data: bytes ? data : await readBlob(data),
    },
  ];
  if (parentId) parts.push({ name: 'parentId', value: parentId });
  const form = encodeMultipart(parts);
  const response = await httpFetch(SERVICE_ORIGIN + FILES, {
    method: 'POST',
    headers: { ...(await authHeaders()), 'Content-Type': form.contentType },
    body: form.body,
  });
  if (!response.ok) {
    const body = parseJsonOrNull(await response.text());
    throw new ApiError(errorField(body) ?? 'Upload fallito', response.status, body);
  }
}

// The drive operations the screens use; every one but the upload is one apiRequest.
import { httpFetch } from '../bridge';
import { ApiError, apiRequest, errorField, jsonRequest, parseJsonOrNull, sessionHeaders } from './api';
import { encodeMultipart, type FormPart } from './multipart';
import { SERVICE_ORIGIN } from './origin';
import type { Details, Listing, ShareAnswer } from './types';

const FILES = '/api/drive/files';
const item = (uid: string) => `${FILES}/${encodeURIComponent(uid)}`;
/** A listing may be long (about 250,000 items in this much), as the engine allows; other answers are small. */
export const LISTING_LIMIT = 64 * 1024 * 1024;

/** `signal`: aborted once the listing is no longer wanted (a newer one replaces it). */
export function listFolder(parentId: string | null, signal?: AbortSignal): Promise<Listing | null> {
  return apiRequest(parentId ? `${FILES}?parentId=${encodeURIComponent(parentId)}` : FILES, {
    answerLimit: LISTING_LIMIT,
    signal,
  });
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

/** A file the user picked in the file dialog: the native side reads it from disk as it is sent. */
export interface PickedFile {
  path: string;
}

export interface UploadOptions {
  /** The sign-in token of the session the upload belongs to. */
  token: string | null;
  signal?: AbortSignal;
}

/** A picked file goes as application/octet-stream; a dropped file keeps its own type. */
export async function uploadFile(
  content: PickedFile | Blob,
  fileName: string,
  parentId: string | null,
  { token, signal }: UploadOptions,
) {
  const parts: FormPart[] = [
    {
      name: 'file',
      fileName,
      contentType: content instanceof Blob && content.type ? content.type : 'application/octet-stream',
      content,
    },
  ];
  if (parentId) parts.push({ name: 'parentId', value: parentId });
  const form = encodeMultipart(parts);
  const response = await httpFetch(SERVICE_ORIGIN + FILES, {
    method: 'POST',
    headers: { ...sessionHeaders(token), 'Content-Type': form.contentType },
    body: form.body,
    signal,
  });
  if (!response.ok) {
    const body = parseJsonOrNull(await response.text());
    throw new ApiError(errorField(body) ?? 'Upload fallito', response.status, body);
  }
  // The answer is not needed: the native side may free it.
  await response.discard();
}

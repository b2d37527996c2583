export { SERVICE_ORIGIN, SERVICE_HOST } from './origin';
export { readToken, readUser, saveSignIn, clearSignIn } from './session';
export { ApiError, apiRequest, authHeaders, commonHeaders, sessionHeaders } from './api';
export { signIn, signOut } from './auth';
export { listFolder, createFolder, getDetails, moveToTrash, setFavorite, uploadFile, shareItem } from './drive';
export type { PickedFile, UploadOptions } from './drive';
export type * from './types';

export { invoke, listen, type BridgeFailure, type Unlisten } from './channel';
export { httpFetch, HttpHeaders, type HttpRequest, type HttpResponse } from './http';
export { store, dialog, fs, opener } from './facilities';
export { useNativeEvent } from './useNativeEvent';

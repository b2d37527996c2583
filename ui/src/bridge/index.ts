export { invoke, listen, type BridgeFailure, type Unlisten } from './channel';
export { CANCELLED, httpFetch, HttpHeaders, SLICE_BYTES, type BodyPart, type HttpRequest, type HttpResponse } from './http';
export { store, dialog, opener } from './facilities';
export { useNativeEvent } from './useNativeEvent';

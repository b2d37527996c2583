// The service's records as the interface reads them; other members are ignored.

/** The `user` of the sign-in answer, stored as sent; the interface itself reads only `email`. */
export interface User {
  uid?: string;
  email?: string;
  name?: string;
  role?: string;
  plan?: string;
  [member: string]: unknown;
}

export interface DriveItem {
  uid: string;
  name: string;
  type: string;
  size?: number | string;
  updatedAt?: string;
  isFavorite?: boolean;
}

export interface Crumb {
  uid: string;
  name: string;
}

export interface StorageUse {
  used: number | string;
  limit: number | string;
  percentage: number;
}

export interface Listing {
  files?: unknown;
  breadcrumb?: unknown;
  storage?: unknown;
}

export interface Details {
  downloadUrl?: string;
}

export interface ShareAnswer {
  shareUrl?: string;
}

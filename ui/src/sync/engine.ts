// The four native commands of the synchronisation engine and the records they exchange.
import { invoke } from '../bridge';

export interface SyncStatus {
  running: boolean;
  folder: string;
  last_push_at: string | null;
  last_pull_at: string | null;
  queue_size: number;
  error: string | null;
}

export interface SyncActivity {
  kind: string;
  path: string;
  message: string | null;
  at: string;
}

export interface SyncSettings {
  enabled: boolean;
  folder: string;
  api_base: string;
  token: string;
}

export const syncDefaultFolder = () => invoke<string>('sync_default_folder');
export const syncStatus = () => invoke<SyncStatus>('sync_status');
export const syncStart = (settings: SyncSettings) => invoke<SyncStatus>('sync_start', { settings });
export const syncStop = () => invoke<SyncStatus>('sync_stop');

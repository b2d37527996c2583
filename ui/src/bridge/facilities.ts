// Thin typed wrappers over the shell's facility commands.
import { invoke } from './channel';

export const store = {
  /** Opens a store file (a relative name lands in the per-user data directory); answers its id. */
  load: (path: string) => invoke<number>('plugin:store|load', { path }),
  /** The value under the key, or null when the key is absent. */
  get: async (rid: number, key: string): Promise<unknown> => {
    const [value, exists] = await invoke<[unknown, boolean]>('plugin:store|get', { rid, key });
    return exists ? value : null;
  },
  set: (rid: number, key: string, value: unknown) =>
    invoke<null>('plugin:store|set', { rid, key, value }),
  delete: (rid: number, key: string) => invoke<boolean>('plugin:store|delete', { rid, key }),
  save: (rid: number) => invoke<null>('plugin:store|save', { rid }),
  /** Replaces what the store holds in memory with what its file holds. */
  reload: (rid: number) => invoke<null>('plugin:store|reload', { rid }),
};

export const dialog = {
  /** Null when cancelled; one path for a directory, a list of paths for files. */
  open: (options: { multiple: boolean; directory: boolean; title?: string }) =>
    invoke<string | string[] | null>('plugin:dialog|open', { ...options }),
};

export const opener = {
  openUrl: (url: string) => invoke<null>('plugin:opener|open_url', { url }),
  openPath: (path: string) => invoke<null>('plugin:opener|open_path', { path }),
};

const lastComponent = (path: string) => path.split(/[/\\]/).pop() || path;

/**
 * An activity's path as the panel shows it: relative to the folder when it lies inside it,
 * else its last component. "Inside" means the folder is followed by a separator, so a sibling
 * such as /home/u/Drive2/x.txt is not taken for a file of /home/u/Drive.
 */
export function displayPath(path: string, folder: string): string {
  if (folder && path.startsWith(folder)) {
    const rest = path.slice(folder.length);
    const inside = /[/\\]$/.test(folder) || /^[/\\]/.test(rest);
    if (inside) {
      const relative = rest.replace(/^[/\\]/, '');
      if (relative) return relative;
    }
  }
  return lastComponent(path);
}

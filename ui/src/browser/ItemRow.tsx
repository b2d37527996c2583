import { Download, File, Folder, Share2, Star, StarOff, Trash2 } from 'lucide-react';
import { formatDate, formatSize } from '../format/format';
import type { DriveItem } from '../service';

export interface ItemActions {
  open(uid: string): void;
  download(item: DriveItem): void;
  share(item: DriveItem): void;
  trash(item: DriveItem): void;
  toggleFavorite(item: DriveItem): void;
}

export function ItemRow({ item, actions }: { item: DriveItem; actions: ItemActions }) {
  const isFolder = item.type === 'folder';
  const isFile = item.type === 'file';
  return (
    <tr>
      <td>
        <div
          className="row-name"
          onDoubleClick={() => (isFolder ? actions.open(item.uid) : actions.download(item))}
        >
          {isFolder ? <Folder size={16} color="var(--accent-3)" /> : <File size={16} color="var(--muted-2)" />}
          <span className="name">{item.name}</span>
          {item.isFavorite === true && <Star size={12} color="var(--accent-3)" aria-label="Preferito" />}
        </div>
      </td>
      <td style={{ color: 'var(--muted-2)' }}>{isFile ? formatSize(item.size) : '—'}</td>
      <td style={{ color: 'var(--muted-2)', fontSize: 12 }}>{formatDate(item.updatedAt)}</td>
      <td>
        <div className="row-actions">
          <button className="icon-btn" title="Preferiti" onClick={() => actions.toggleFavorite(item)}>
            {item.isFavorite ? <StarOff size={14} /> : <Star size={14} />}
          </button>
          {isFile && (
            <button className="icon-btn" title="Scarica" onClick={() => actions.download(item)}>
              <Download size={14} />
            </button>
          )}
          <button className="icon-btn" title="Condividi (copia link)" onClick={() => actions.share(item)}>
            <Share2 size={14} />
          </button>
          <button className="icon-btn" title="Cestina" onClick={() => actions.trash(item)}>
            <Trash2 size={14} />
          </button>
        </div>
      </td>
    </tr>
  );
}

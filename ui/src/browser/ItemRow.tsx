import { Download, File, Folder, Share2, Star, StarOff, Trash2 } from 'lucide-react';
import { memo } from 'react';
import { formatDate, formatSize } from '../format/format';
import type { DriveItem } from '../service';
import { Name } from './Name';

export interface ItemActions {
  open(folder: DriveItem): void;
  download(item: DriveItem): void;
  share(item: DriveItem): void;
  trash(item: DriveItem): void;
  toggleFavorite(item: DriveItem): void;
}

// What every row draws alike is made once, not once a row.
const SECONDARY = { color: 'var(--muted-2)' };
const MODIFIED = { color: 'var(--muted-2)', fontSize: 12 };
const FOLDER_ICON = <Folder size={16} color="var(--accent-3)" />;
const FILE_ICON = <File size={16} color="var(--muted-2)" />;
const FAVOURITE_MARK = <Star size={12} color="var(--accent-3)" aria-label="Preferito" />;
const UNMARK_ICON = <StarOff size={14} />;
const MARK_ICON = <Star size={14} />;
const DOWNLOAD_ICON = <Download size={14} />;
const SHARE_ICON = <Share2 size={14} />;
const TRASH_ICON = <Trash2 size={14} />;

/** One item's row; drawn again only when its item or the actions change. */
export const ItemRow = memo(function ItemRow({ item, actions }: { item: DriveItem; actions: ItemActions }) {
  const isFolder = item.type === 'folder';
  const isFile = item.type === 'file';
  return (
    <tr>
      <td>
        <div
          className="row-name"
          onDoubleClick={() => (isFolder ? actions.open(item) : actions.download(item))}
        >
          {isFolder ? FOLDER_ICON : FILE_ICON}
          <Name name={item.name} className="name" />
          {item.isFavorite === true && FAVOURITE_MARK}
        </div>
      </td>
      <td style={SECONDARY}>{isFile ? formatSize(item.size) : '—'}</td>
      <td style={MODIFIED}>{formatDate(item.updatedAt)}</td>
      <td>
        <div className="row-actions">
          <button className="icon-btn" title="Preferiti" onClick={() => actions.toggleFavorite(item)}>
            {item.isFavorite ? UNMARK_ICON : MARK_ICON}
          </button>
          {isFile && (
            <button className="icon-btn" title="Scarica" onClick={() => actions.download(item)}>
              {DOWNLOAD_ICON}
            </button>
          )}
          <button className="icon-btn" title="Condividi (copia link)" onClick={() => actions.share(item)}>
            {SHARE_ICON}
          </button>
          <button className="icon-btn" title="Cestina" onClick={() => actions.trash(item)}>
            {TRASH_ICON}
          </button>
        </div>
      </td>
    </tr>
  );
});

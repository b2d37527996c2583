import { visibleName } from '../format/name';

/**
 * An item's name as the page draws it: with visible marks for what would make it read as another
 * name, set apart from the text around it (an element with `dir` is isolated), and whole on hover
 * where its class cuts it short.
 */
export function Name({ name, className = 'clip' }: { name: string; className?: string }) {
  const shown = visibleName(name);
  return (
    <span className={className} dir="auto" title={shown}>
      {shown}
    </span>
  );
}

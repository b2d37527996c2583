import { endOf, visibleName } from '../format/name';

/**
 * An item's name as the page draws it: with visible marks for what would make it read as another
 * name, set apart from the text around it (an element with `dir` is isolated), and whole on hover
 * where its class cuts it short. A name cut short loses the middle: its extension stays in view,
 * so "fattura.pdf…" cannot hide the ".exe" after it.
 */
export function Name({ name, className = 'clip' }: { name: string; className?: string }) {
  const shown = visibleName(name);
  const end = endOf(shown);
  return (
    <span className={className} dir="auto" title={shown}>
      <span className="name-start">{shown.slice(0, end)}</span>
      {end < shown.length && <span className="name-end">{shown.slice(end)}</span>}
    </span>
  );
}

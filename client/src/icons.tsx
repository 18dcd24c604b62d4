// Icons: paths from @mdi/js (only the imported ones reach the bundle) and symbols of the page's
// sprite, which the server names by text (menu icons).

interface Look {
  class?: string;
  size?: number;
}

/** An inline icon from an @mdi/js path; decorative, hidden from screen readers. */
export function Icon({ path, class: cls, size = 24 }: Look & { path: string }) {
  return (
    <svg class={cls ? `icon ${cls}` : "icon"} viewBox="0 0 24 24" width={size} height={size}
      aria-hidden="true" focusable="false">
      <path d={path} />
    </svg>
  );
}

/** An icon of the page sprite by name ("face-agent"). */
export function SpriteIcon({ name, class: cls, size = 24 }: Look & { name: string }) {
  return (
    <svg class={cls ? `icon ${cls}` : "icon"} width={size} height={size} aria-hidden="true"
      focusable="false">
      <use href={`#icon-${name}`} />
    </svg>
  );
}

// The navigation menu of the operators' application.
import { mdiChevronDown } from "@mdi/js";

import type { MenuItem } from "../context";
import { Icon, SpriteIcon } from "../icons";
import { text } from "../lang";
import { iconOf, type Place } from "./place";

interface NavProps {
  menu: MenuItem[];
  place: Place;
  expanded: Record<string, boolean>;
  onToggle: (name: string) => void;
  onOpen: (path: string) => void;
}

// Hidden items are shown only while they are open.
function visible(items: MenuItem[] | undefined, open: MenuItem | undefined): MenuItem[] {
  return (items ?? []).filter((i) => !i.hidden || i === open);
}

interface LinkProps {
  item: MenuItem;
  active: boolean;
  onOpen: (path: string) => void;
}

// Items without an icon keep its place, so that titles line up.
function ItemIcon({ item }: { item: MenuItem }) {
  const icon = iconOf(item);
  return icon ? <SpriteIcon name={icon} class="nav-icon" size={20} /> : <span class="nav-icon" />;
}

function Link({ item, active, onOpen }: LinkProps) {
  return (
    <button type="button" class={active ? "nav-link is-active" : "nav-link"}
      aria-current={active ? "page" : undefined} onClick={() => onOpen(item.name)}>
      <ItemIcon item={item} />
      <span class="nav-title">{item.title}</span>
    </button>
  );
}

/** The menu tree: groups open and close, the opened item is marked. */
export function Nav({ menu, place, expanded, onToggle, onOpen }: NavProps) {
  return (
    <nav class="nav" aria-label={text("menu")}>
      <ul class="nav-list">
        {visible(menu, place.item).map((item) => {
          const children = visible(item.children, place.child);
          if (children.length === 0) {
            return (
              <li key={item.name}>
                <Link item={item} active={place.item === item} onOpen={onOpen} />
              </li>
            );
          }
          const open = expanded[item.name] ?? false;
          const current = place.item === item ? " is-current" : "";
          return (
            <li key={item.name} class="nav-group">
              <button type="button" class={`nav-link nav-parent${current}`} aria-expanded={open}
                aria-controls={`nav-${item.name}`} onClick={() => onToggle(item.name)}>
                <ItemIcon item={item} />
                <span class="nav-title">{item.title}</span>
                <Icon path={mdiChevronDown} class={open ? "nav-chevron is-open" : "nav-chevron"}
                  size={18} />
              </button>
              <ul id={`nav-${item.name}`} class="nav-sub" hidden={!open}>
                {children.map((c) => (
                  <li key={c.name}>
                    <Link item={c} active={place.child === c} onOpen={onOpen} />
                  </li>
                ))}
              </ul>
            </li>
          );
        })}
      </ul>
    </nav>
  );
}

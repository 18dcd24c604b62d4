// The content of each section: screens register themselves by top-level section name.
import type { FunctionComponent } from "preact";

import { useClient } from "../context";
import { SpriteIcon } from "../icons";
import { text } from "../lang";
import { iconOf, type Place } from "./place";

export type SectionView = FunctionComponent<{ place: Place }>;

const views = new Map<string, SectionView>();

/** Makes view the content of every path below the top-level section name. */
export function registerSection(name: string, view: SectionView): void {
  views.set(name, view);
}

// A group opened by itself lists its children.
function Children({ place }: { place: Place }) {
  const client = useClient();
  const children = (place.item?.children ?? []).filter((c) => !c.hidden);
  return (
    <ul class="tiles">
      {children.map((c) => (
        <li key={c.name}>
          <button type="button" class="tile" onClick={() => client.target(c.name)}>
            {iconOf(c) && <SpriteIcon name={iconOf(c)} class="tile-icon" />}
            <span>{c.title}</span>
          </button>
        </li>
      ))}
    </ul>
  );
}

function NotReady({ place }: { place: Place }) {
  const icon = place.child ? iconOf(place.child) : place.item ? iconOf(place.item) : "";
  return (
    <div class="empty">
      {icon && <SpriteIcon name={icon} class="empty-icon" size={40} />}
      <p>{text("notready")}</p>
    </div>
  );
}

/** What a section without a screen of its own shows: a group its children, others "notready". */
export function DefaultContent({ place }: { place: Place }) {
  if (place.item && !place.child && (place.item.children ?? []).length > 0) {
    return <Children place={place} />;
  }
  return <NotReady place={place} />;
}

/** The content of the opened section. */
export function SectionContent({ place }: { place: Place }) {
  const top = place.path.split("/")[0];
  const View = views.get(top);
  if (View) return <View place={place} />;
  return <DefaultContent place={place} />;
}

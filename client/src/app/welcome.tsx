// The welcome section: the first steps of a new workspace, each leading to its screen.
import { mdiArrowRight } from "@mdi/js";

import { type MenuItem, useClient } from "../context";
import { Icon, SpriteIcon } from "../icons";
import { text } from "../lang";
import { iconOf } from "./place";

// Steps in the order a new administrator takes them: the section and its guidance text.
const steps = [
  { path: "admin/accounts", note: "welcomeaccounts" },
  { path: "admin/forms", note: "welcomeforms" },
  { path: "admin/telegram", note: "welcometelegram" },
  { path: "tickets", note: "welcometickets" },
];

function findItem(menu: MenuItem[], path: string): MenuItem | undefined {
  for (const item of menu) {
    if (item.name === path) return item;
    const child = item.children?.find((c) => c.name === path);
    if (child) return child;
  }
  return undefined;
}

/** Guidance for a new administrator; only the steps this user's menu offers, each to a screen
 *  of its own (none to a section that is still to come). */
export function Welcome() {
  const client = useClient();
  const menu = client.app?.menu ?? [];
  const shown = steps
    .map((s) => ({ ...s, item: findItem(menu, s.path) }))
    .filter((s): s is typeof s & { item: MenuItem } => s.item !== undefined);
  return (
    <div class="welcome">
      <section class="welcome-intro">
        <img src="/logo.svg" alt="" width={40} height={40} />
        <p>{text(shown.length > 0 ? "welcometext" : "welcomenone")}</p>
      </section>
      <ol class="steps">
        {shown.map((s, i) => (
          <li key={s.path} class="step">
            <div class="step-head">
              <span class="step-number" aria-hidden="true">{i + 1}</span>
              {iconOf(s.item) && <SpriteIcon name={iconOf(s.item)} class="step-icon" size={22} />}
              <h3 id={`step-${i}`}>{s.item.title}</h3>
            </div>
            <p>{text(s.note)}</p>
            <button type="button" class="btn step-go" aria-describedby={`step-${i}`}
              onClick={() => client.target(s.path)}>
              <span>{text("open")}</span>
              <Icon path={mdiArrowRight} size={18} />
            </button>
          </li>
        ))}
      </ol>
    </div>
  );
}

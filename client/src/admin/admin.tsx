// The administration section: the support team (users and groups), the public forms, the
// Telegram bots and the program's version; the group by itself and the screens still to come show
// what every section shows.
import "../styles/admin.css";

import type { Place } from "../app/place";
import { DefaultContent } from "../app/sections";
import { About } from "./about";
import { Accounts } from "./accounts";
import { Forms } from "./forms";
import { Bots } from "./bots";

/** The content of "admin" and its children. */
export function Admin({ place }: { place: Place }) {
  switch (place.child?.name) {
    case "admin/accounts":
      return <Accounts key="admin/accounts" section="admin/accounts"
        label={place.child.title} />;
    case "admin/forms":
      return <Forms key="admin/forms" />;
    case "admin/telegram":
      return <Bots key="admin/telegram" />;
    case "admin/system":
      return <About />;
    default:
      return <DefaultContent place={place} />;
  }
}

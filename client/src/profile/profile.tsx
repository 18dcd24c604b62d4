// The profile section: the user's own settings and the password change. The user menu opens the
// settings; "profile" by itself lists both, as every group does.
import "../styles/profile.css";

import type { Place } from "../app/place";
import { DefaultContent } from "../app/sections";
import { ChangePassword } from "./password";
import { ProfileSettings } from "./settings";

/** The content of "profile" and its children. */
export function Profile({ place }: { place: Place }) {
  switch (place.child?.name) {
    case "profile/settings":
      return <ProfileSettings key="profile/settings" />;
    case "profile/changepass":
      return <ChangePassword key="profile/changepass" />;
    default:
      return <DefaultContent place={place} />;
  }
}

// The first load of a screen: one call when it opens, and what the screen shows when it fails.
import { useEffect, useState } from "preact/hooks";

import { jsonCall, type Reply } from "./api";
import { useClient } from "./context";

/** Calls the route with an empty body once, when the screen opens, and hands the reply to ok;
 *  gives the failure's text (also reported through the client), empty until one comes. */
export function useFirstLoad<T extends Reply>(route: string, ok: (reply: T) => void): string {
  const client = useClient();
  const [failure, setFailure] = useState("");
  useEffect(() => {
    jsonCall<T>(route, {}, ok, (message) => {
      setFailure(message);
      client.error(message);
    });
  }, []);
  return failure;
}

/** A screen whose first load failed. */
export function LoadFailure({ text }: { text: string }) {
  return (
    <div class="empty">
      <p>{text}</p>
    </div>
  );
}

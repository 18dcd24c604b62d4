// Hosts of the table and card: the link-picker service, and a client context for a page.
// PickerProvider gives the client context's `selectInTable`; Standalone is the whole context for
// a page that starts a table or a card by itself.
import type { ComponentChildren } from "preact";
import { useContext, useEffect, useMemo, useState } from "preact/hooks";

import { setErrorHandler } from "../api";
import { LinkPicker, type SelectItem } from "../card";
import { type Client, ClientContext } from "../context";
import { useDialogs } from "../dialogs";
import { useNotices } from "../notices";

interface Request {
  table: string;
  fromid?: string;
  pick: (id: number, value: string) => void;
}

/** Gives the components below `selectInTable` of the client context: the link picker. */
export function PickerProvider({ children }: { children: ComponentChildren }) {
  const parent = useContext(ClientContext);
  const [request, setRequest] = useState<Request | null>(null);
  const client = useMemo<Client | null>(
    () => parent && {
      ...parent,
      selectInTable: (table, pick, fromid?: string | number) =>
        setRequest({ table, pick, fromid: fromid === undefined ? undefined : String(fromid) }),
    },
    [parent],
  );
  if (!client) return <>{children}</>;
  return (
    <ClientContext.Provider value={client}>
      {children}
      {request && (
        <LinkPicker table={request.table} fromid={request.fromid}
          onPick={(item: SelectItem) => request.pick(Number(item.id), item.name)}
          onClose={() => setRequest(null)} />
      )}
    </ClientContext.Provider>
  );
}

export interface HostProps {
  lng: Client["lng"];
  path?: string;
  ws?: string;
  login?: string;
  mode?: number;
  site?: string;
  children: ComponentChildren;
}

/** A client context of its own (dialogs, picker) for a component started alone on a page. */
export function Standalone(props: HostProps) {
  const dialogs = useDialogs();
  const notices = useNotices();
  useEffect(() => setErrorHandler(dialogs.error), []);
  const client = useMemo<Client>(
    () => ({
      lng: props.lng,
      ws: props.ws ?? "",
      login: props.login ?? "",
      path: props.path ?? "",
      mode: props.mode ?? 1,
      site: props.site ?? "",
      target: () => undefined,
      error: dialogs.error,
      info: dialogs.info,
      notify: notices.notify,
      confirm: dialogs.confirm,
      isDesktop: () => props.mode === 2,
      app: null,
    }),
    [props.lng],
  );
  return (
    <ClientContext.Provider value={client}>
      <PickerProvider>{props.children}</PickerProvider>
      {dialogs.view}
      {notices.view}
    </ClientContext.Provider>
  );
}

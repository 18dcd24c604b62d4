// Public forms: the generic table and card of the forms (saved through the administration route
// that cleans the name and keeps it unique), and each form's public address to open or copy.
import { mdiCheck, mdiContentCopy, mdiOpenInNew } from "@mdi/js";
import { useEffect, useMemo, useRef, useState } from "preact/hooks";

import { jsonCall, type Reply } from "../api";
import { useClient } from "../context";
import { Icon } from "../icons";
import { text } from "../lang";
import { type GridMenuEntry, TableView } from "../table";
import type { RouteOverride } from "../data";

interface FormItem {
  id: string;
  name: string;
  title: string;
  url: string;
}

interface FormsResp extends Reply {
  forms?: FormItem[];
}

/** Puts a text on the clipboard; false when the browser refuses. */
async function copyText(value: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(value);
    return true;
  } catch {
    // Without the clipboard API (plain HTTP): a selected text area and the copy command.
    const area = document.createElement("textarea");
    area.value = value;
    area.setAttribute("readonly", "");
    area.style.position = "fixed";
    area.style.opacity = "0";
    document.body.appendChild(area);
    area.select();
    const done = document.execCommand("copy");
    area.remove();
    return done;
  }
}

function Address({ form }: { form: FormItem }) {
  const client = useClient();
  const [copied, setCopied] = useState(false);
  const timer = useRef(0);
  useEffect(() => () => window.clearTimeout(timer.current), []);
  const copy = async () => {
    if (await copyText(form.url)) {
      setCopied(true);
      window.clearTimeout(timer.current);
      timer.current = window.setTimeout(() => setCopied(false), 2000);
    } else {
      client.error(text("copyfail"));
    }
  };
  return (
    <li class="form-address">
      <div class="form-address-text">
        <span class="form-address-title">{form.title || form.name}</span>
        <a href={form.url} target="_blank" rel="noopener" class="form-address-url">{form.url}</a>
      </div>
      <a class="icon-button" href={form.url} target="_blank" rel="noopener"
        aria-label={`${text("open")} ${form.url}`} title={text("open")}>
        <Icon path={mdiOpenInNew} size={20} />
      </a>
      <button type="button" class="icon-button" onClick={copy}
        aria-label={`${text("copyaddress")} ${form.url}`} title={text("copyaddress")}>
        <Icon path={copied ? mdiCheck : mdiContentCopy} size={20} />
      </button>
      <span class="visually-hidden" role="status">{copied ? text("copied") : ""}</span>
    </li>
  );
}

/** The forms screen. */
export function Forms() {
  const client = useClient();
  const [forms, setForms] = useState<FormItem[]>([]);
  const pending = useRef(0);
  const load = () => {
    jsonCall<FormsResp>("admin/forms", {}, (reply) => {
      setForms(Array.isArray(reply.forms) ? reply.forms : []);
    }, client.error);
  };
  useEffect(() => {
    load();
    return () => window.clearTimeout(pending.current);
  }, []);
  // The table lists the forms again after every change it makes: the addresses follow it.
  const route = useMemo<RouteOverride>(() => (name) => {
    if (name === "dbtable") {
      window.clearTimeout(pending.current);
      pending.current = window.setTimeout(load, 100);
    }
    return name === "dbupdate" ? { route: "admin/formcreate" } : null;
  }, []);
  const byId = new Map(forms.map((f) => [f.id, f]));
  const act = (use: (form: FormItem) => void) => (ids: string[]) => {
    const form = byId.get(ids[0]);
    if (form) use(form);
  };
  const gridmenu: GridMenuEntry[] = [
    { name: "openform", title: text("openform"), flags: 1, icon: mdiOpenInNew,
      action: act((f) => window.open(f.url, "_blank", "noopener")) },
    { name: "copyaddress", title: text("copyaddress"), flags: 1, icon: mdiContentCopy,
      action: act((f) => void copyText(f.url)) },
  ];
  return (
    <div class="forms-screen">
      {forms.length > 0 && (
        <section class="form-addresses" aria-labelledby="form-addresses-title">
          <h2 id="form-addresses-title">{text("formaddresses")}</h2>
          <ul>
            {forms.map((f) => <Address key={f.id} form={f} />)}
          </ul>
        </section>
      )}
      <TableView table="forms" route={route} carditem={text("formcard")} gridmenu={gridmenu}
        names={{ field: "name", added: text("formadded"), changed: text("formchanged"),
          deleted: text("formdeleted"), deletedmany: text("formsdeleted") }} />
    </div>
  );
}

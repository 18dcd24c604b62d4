// The card dialog: one row of a table as a form of controls ("dbform"), saved with "dbupdate"
// (only the changed fields of an existing row; multipart when files were chosen).
import { useEffect, useMemo, useState } from "preact/hooks";

import { saveCall, type Reply } from "../api";
import { useClient } from "../context";
import { routedCall, routeOf, type RouteOverride, text } from "../data";
import {
  type ControlEnv,
  Controls,
  type Ctrl,
  fieldCtrls,
  isFileCtrl,
  type Values,
} from "./controls";
import { cardErrors, errorField, withRequired } from "./checks";
import { Modal } from "./modal";
import { LinkPicker } from "./picker";

/** The reply of "dbform". */
interface FormResp extends Reply {
  table?: string;
  ctrls?: Ctrl[];
  values?: Values | null;
  readonly?: boolean;
}

export interface CardProps {
  /** The card name; on generic screens the table name. */
  name: string;
  /** Row id; empty for a new row. */
  id: string;
  /** Open the row as a new row (its id is cleared after loading). */
  clone?: boolean;
  /** The dialog title. */
  title?: string;
  route?: RouteOverride;
  /** The opener's own read-only state (a read-only table opens read-only cards). */
  readonly?: boolean;
  /** After a successful save, with the row's id, whether it was new, and the values shown. */
  onSaved?: (id: string, isNew: boolean, values: Values) => void;
  /** Turns the loaded values into what the controls show (a screen's own stored forms). */
  prepare?: (values: Values) => Values;
  onClose: () => void;
}

/** The card dialog of one row. */
export function CardDialog(props: CardProps) {
  const client = useClient();
  const [form, setForm] = useState<FormResp | null>(null);
  const [rowId, setRowId] = useState(props.clone ? "" : props.id);
  const [values, setValues] = useState<Values>({});
  const [labels, setLabels] = useState<Record<string, string>>({});
  const [files, setFiles] = useState<Record<string, File[]>>({});
  const [changed, setChanged] = useState<Set<string>>(new Set());
  const [picking, setPicking] = useState<Ctrl | null>(null);
  const [saving, setSaving] = useState(false);
  // Errors at their fields, and a refusal that names no field (shown above the buttons).
  const [errors, setErrors] = useState<Record<string, string>>({});
  const [failure, setFailure] = useState("");

  useEffect(() => {
    routedCall<FormResp>(props.route, "dbform", { name: props.name, id: props.id }, (reply) => {
      const loaded: Values = { ...(props.prepare?.(reply.values ?? {}) ?? reply.values ?? {}) };
      // A password is typed anew, never shown: nothing the reply holds under its name is loaded.
      for (const c of fieldCtrls(reply.ctrls)) if (c.field === "password") delete loaded.password;
      if (props.clone) {
        // A copy is a new row: its files stay with the original (dropping one here would delete
        // the original's file), and the id goes.
        delete loaded.id;
        for (const c of fieldCtrls(reply.ctrls)) if (isFileCtrl(c)) delete loaded[c.field!];
        setRowId("");
      }
      setValues(loaded);
      setForm(reply);
    }, (message) => {
      client.error(message);
      props.onClose();
    });
  }, [props.name, props.id]);

  const ctrls = useMemo(() => withRequired(form?.ctrls ?? [], rowId === ""), [form, rowId]);
  const readonly = Boolean(form?.readonly || props.readonly);
  const chosen = Object.values(files).some((list) => list.length > 0);
  const dirty = changed.size > 0 || chosen;

  const req = useMemo(() => {
    const out: Record<string, string> = {};
    for (const c of fieldCtrls(ctrls)) if (c.req) out[c.field!] = c.title || c.field!;
    return out;
  }, [ctrls]);

  const env: ControlEnv = {
    values,
    labels,
    files,
    readonly,
    errors,
    set: (field, value, label) => {
      setValues((v) => ({ ...v, [field]: value }));
      setErrors((e) => {
        if (!(field in e)) return e;
        const { [field]: _, ...rest } = e;
        return rest;
      });
      setChanged((c) => (c.has(field) ? c : new Set(c).add(field)));
      if (label !== undefined) setLabels((l) => ({ ...l, [field]: label }));
    },
    setFiles: (field, list) => setFiles((f) => ({ ...f, [field]: list })),
    pick: (ctrl) => !readonly && ctrl.link && setPicking(ctrl),
  };

  // Shows the errors at their fields and puts the focus on the first of them.
  const showErrors = (found: Record<string, string>) => {
    setErrors(found);
    requestAnimationFrame(() => {
      const first = document.querySelector<HTMLElement>(
        ".card-form .has-error input, .card-form .has-error select, " +
        ".card-form .has-error textarea");
      first?.focus();
    });
  };

  const save = () => {
    if (readonly || saving) return;
    if (rowId !== "" && !dirty) {
      props.onClose();
      return;
    }
    // An existing row sends only what changed, so only that is checked.
    const found = cardErrors(ctrls, values, (f) => rowId === "" || changed.has(f));
    setFailure("");
    if (Object.keys(found).length > 0) {
      showErrors(found);
      return;
    }
    const route = routeOf(props.route, "dbupdate");
    setSaving(true);
    saveCall<Reply & { id?: string }>(
      route.route,
      values,
      { id: rowId, changed, req, files, table: form?.table || props.name, extra: route.body },
      (reply) => {
        setSaving(false);
        if (typeof reply.message === "string" && reply.message !== "") client.info(reply.message);
        props.onSaved?.(String(reply.id ?? rowId), rowId === "", values);
        props.onClose();
      },
      (message) => {
        setSaving(false);
        const field = errorField(message, ctrls);
        if (field) showErrors({ [field]: message });
        else setFailure(message);
      },
    );
  };

  // Leaving with changes asks first; the question starts on "Нет".
  const close = () => {
    if (!readonly && dirty) client.confirm(text("qdiscard"), props.onClose);
    else props.onClose();
  };

  const title = props.title || text("card");
  const footer = form && (
    <>
      {failure && (
        <p class="card-failure" role="alert">{failure}</p>
      )}
      <button type="button" class="btn" onClick={close}>
        {text(dirty ? "cancel" : "close")}
      </button>
      {!readonly && (
        <button type="submit" form="card-form" class="btn btn-primary"
          disabled={saving || (rowId !== "" && !dirty)}>
          {text("save")}
        </button>
      )}
    </>
  );
  return (
    <>
      <Modal title={rowId ? `${title} · ${rowId}` : title} onClose={close} size="wide"
        footer={footer} class="card-dialog" ready={form !== null}>
        {form ? (
          <form id="card-form" class="card-form" noValidate aria-busy={saving}
            onSubmit={(e) => {
              e.preventDefault();
              save();
            }}>
            <Controls ctrls={ctrls} env={env} />
          </form>
        ) : (
          <div class="loading" aria-busy="true" />
        )}
      </Modal>
      {picking && (
        <LinkPicker table={picking.link!} title={picking.title}
          onPick={(item) => env.set(picking.field!, Number(item.id) || item.id, item.name)}
          onClose={() => setPicking(null)} />
      )}
    </>
  );
}

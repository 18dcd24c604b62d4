// The client bundle: the global `app` with the components the pages start.
import "./styles/app.css";
import "./styles/tickets.css";
import "./styles/public.css";

import { render } from "preact";

import { setPath, setSignedIn } from "./api";
import { AppRoot, type AppProps } from "./app/app";
import { CardDialog, LinkPicker, type SelectItem } from "./card";
import type { RouteOverride } from "./data";
import { type Lng, setLng } from "./lang";
import { LoginPage, type LoginProps } from "./login";
import { PublicPage } from "./public/host";
import { FormPage, type PublicForm } from "./public/form";
import { CustomerTicket } from "./public/ticket";
import { applyPrefs, save } from "./storage";
import { Standalone, type TableProps, TableView } from "./table";

// The bundle loads in the head, so the stored theme is set before the page is painted.
applyPrefs();

/** The operators' application. */
export function App(element: HTMLElement, props: AppProps): void {
  setLng(props.lng);
  applyPrefs();
  if (props.ws) save("idaccount", props.ws);
  setPath(props.path);
  setSignedIn(true);
  render(<AppRoot {...props} />, element);
}

/** The sign-in page. */
export function Login(element: HTMLElement, props: LoginProps): void {
  setLng(props.lng);
  applyPrefs();
  render(<LoginPage {...props} />, element);
}

export interface FormProps {
  lng: Lng;
  path: string;
  form: PublicForm | null;
  formkey: string;
}

/** The public form page. */
export function Form(element: HTMLElement, props: FormProps): void {
  setLng(props.lng);
  applyPrefs();
  setPath(props.path);
  render(
    <PublicPage lng={props.lng} path={props.path}>
      <FormPage form={props.form} formkey={props.formkey} />
    </PublicPage>,
    element,
  );
}

export interface TicketProps {
  lng: Lng;
  path: string;
  id: string;
  rand: string;
}

/** The customer's ticket page. */
export function Ticket(element: HTMLElement, props: TicketProps): void {
  setLng(props.lng);
  applyPrefs();
  setPath(props.path);
  render(
    <PublicPage lng={props.lng} path={props.path}>
      <CustomerTicket id={props.id} rand={props.rand} />
    </PublicPage>,
    element,
  );
}

export interface TableMountProps extends TableProps {
  lng: Lng;
  path?: string;
}

/** The generic table view of one table, started by itself in the element. */
export function Table(element: HTMLElement, props: TableMountProps): void {
  setLng(props.lng);
  applyPrefs();
  setPath(props.path);
  const { lng, path, ...options } = props;
  render(
    <Standalone lng={lng} path={path}>
      <TableView {...options} />
    </Standalone>,
    element,
  );
}

export interface CardMountProps {
  lng: Lng;
  path?: string;
  /** Card name (the table name for generic cards). */
  name: string;
  /** Row id; empty for a new row. */
  id?: string;
  clone?: boolean;
  title?: string;
  route?: RouteOverride;
  onSaved?: (id: string) => void;
}

/** The card dialog of one row, started by itself; it leaves the element empty when closed. */
export function Card(element: HTMLElement, props: CardMountProps): void {
  setLng(props.lng);
  applyPrefs();
  setPath(props.path);
  render(
    <Standalone lng={props.lng} path={props.path}>
      <CardDialog name={props.name} id={props.id ?? ""} clone={props.clone} title={props.title}
        route={props.route} onSaved={props.onSaved} onClose={() => render(null, element)} />
    </Standalone>,
    element,
  );
}

export interface PickerMountProps {
  lng: Lng;
  path?: string;
  table: string;
  fromid?: string | number;
  title?: string;
  onPick?: (item: SelectItem) => void;
}

/** The link picker of a table, started by itself; it leaves the element empty when closed. */
export function Picker(element: HTMLElement, props: PickerMountProps): void {
  setLng(props.lng);
  applyPrefs();
  setPath(props.path);
  render(
    <Standalone lng={props.lng} path={props.path}>
      <LinkPicker table={props.table} fromid={props.fromid} title={props.title}
        onPick={(item) => props.onPick?.(item)} onClose={() => render(null, element)} />
    </Standalone>,
    element,
  );
}

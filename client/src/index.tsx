// The client bundle: the global `app` with the components the pages start.
import "./styles/app.css";

import { render } from "preact";

import { setPath } from "./api";
import { AppRoot, type AppProps } from "./app/app";
import { type Lng, setLng } from "./lang";
import { LoginPage, type LoginProps } from "./login";
import { Placeholder } from "./placeholder";
import { applyPrefs, save } from "./storage";

// The bundle loads in the head, so the stored theme is set before the page is painted.
applyPrefs();

/** The operators' application. */
export function App(element: HTMLElement, props: AppProps): void {
  setLng(props.lng);
  applyPrefs();
  if (props.ws) save("idaccount", props.ws);
  setPath(props.path);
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
  form: { ID?: number; name?: string; title?: string; note?: string } | null;
  formkey: string;
}

/** The public form page. */
export function Form(element: HTMLElement, props: FormProps): void {
  setLng(props.lng);
  applyPrefs();
  setPath(props.path);
  render(<Placeholder title={props.form?.title} />, element);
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
  render(<Placeholder />, element);
}

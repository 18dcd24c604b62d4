// The public form and customer ticket pages until their screens exist: a card that says so.
import { text } from "./lang";

export function Placeholder({ title }: { title?: string }) {
  return (
    <div class="page-center">
      <main class="card placeholder">
        <img src="/logo.svg" alt="" width={48} height={48} />
        <h1>{title || text("appname")}</h1>
        <p>{text("notready")}</p>
      </main>
    </div>
  );
}

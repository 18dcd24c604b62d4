// "About the program": the version, the build date and the edition the server reports, and the
// support contact when the page's language export names one.
import { mdiEmailOutline } from "@mdi/js";
import type { JSX } from "preact";
import { useState } from "preact/hooks";

import type { Reply } from "../api";
import { Icon } from "../icons";
import { exported, text } from "../lang";
import { LoadFailure, useFirstLoad } from "../load";

/** The reply of "admin/version". */
interface VersionResp extends Reply {
  version?: string;
  /** The build date, already written as DD.MM.YYYY. */
  date?: string;
  /** Edition: 0 hosted service, 1 server, 2 desktop. */
  mode?: number;
}

// The language entry naming each edition.
const editions: Record<number, string> = { 0: "tsservice", 1: "tsserver", 2: "tsdesktop" };

const mailPattern = /[\w.+-]+@[\w-]+(?:\.[\w-]+)+/g;

// A text with its e-mail addresses as links.
function withMailLinks(line: string) {
  const parts: (string | JSX.Element)[] = [];
  let from = 0;
  for (const m of line.matchAll(mailPattern)) {
    const at = m.index ?? 0;
    if (at > from) parts.push(line.slice(from, at));
    parts.push(<a key={at} href={`mailto:${m[0]}`}>{m[0]}</a>);
    from = at + m[0].length;
  }
  if (from < line.length) parts.push(line.slice(from));
  return parts;
}

/** The version screen. */
export function About() {
  const [reply, setReply] = useState<VersionResp | null>(null);
  const failure = useFirstLoad<VersionResp>("admin/version", setReply);

  if (failure) return <LoadFailure text={failure} />;
  if (!reply) return <div class="loading" aria-busy="true" />;

  const edition = typeof reply.mode === "number" && editions[reply.mode];
  const support = exported("support");
  const facts: Array<[string, string | undefined]> = [
    ["version", reply.version],
    ["date", reply.date],
  ];
  return (
    <section class="about" aria-labelledby="about-name">
      <div class="about-head">
        <img src="/logo.svg" alt="" width={56} height={56} />
        <div>
          <h2 id="about-name">{text("appname")}</h2>
          {edition && <p class="about-edition">{text(edition)}</p>}
        </div>
      </div>
      <dl class="about-facts">
        {facts.filter(([, value]) => value).map(([key, value]) => (
          <div key={key} class="about-fact" data-fact={key}>
            <dt>{text(key)}</dt>
            <dd>{value}</dd>
          </div>
        ))}
      </dl>
      {support && (
        <p class="about-support">
          <Icon path={mdiEmailOutline} size={20} />
          <span>{withMailLinks(support)}</span>
        </p>
      )}
    </section>
  );
}

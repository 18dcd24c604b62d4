// "Telegram bots": the customer bots on the generic table and card (listed, saved and deleted
// through the administration routes), the notification bot with connect and remove, and the
// team members it writes to, each of whom can be taken off the list.
import { mdiAccountRemoveOutline, mdiRobotOutline, mdiSendOutline } from "@mdi/js";
import { useEffect, useState } from "preact/hooks";

import { jsonCall, type Reply } from "../api";
import { useClient, useLatest } from "../context";
import type { RouteOverride, TableResp } from "../data";
import { Icon } from "../icons";
import { text } from "../lang";
import { TableView } from "../table";

const botRoutes: Record<string, string> = {
  dbtable: "admin/tgtable",
  dbform: "admin/tgform",
  dbupdate: "admin/tgcreate",
  dbdelete: "admin/tgdelete",
};

/** Customer bots: every call through the administration routes. */
export const botsRoute: RouteOverride = (name) =>
  Object.hasOwn(botRoutes, name) ? { route: botRoutes[name] } : null;

/** The reply of "admin/tgnotify", "admin/tgnfycreate" and "admin/tgnfydel". */
interface NotifyResp extends Reply {
  id?: number;
  name?: string;
  active?: boolean;
}

// A bot that was just connected is started in the background: its state is asked again once.
const recheckMs = 1500;

/** The notification bot: its name and state with a remove button, or the token form. */
function NotifyPanel() {
  const client = useClient();
  const [bot, setBot] = useState<NotifyResp | null>(null);
  const [token, setToken] = useState("");
  const [busy, setBusy] = useState(false);
  const begin = useLatest();

  // Every call answers with the bot's state; only the latest call's answer is shown, so that a
  // recheck answered after a removal does not bring the bot back. Every failure is told.
  const call = (route: string, body: Record<string, unknown>, done?: () => void) => {
    const latest = begin();
    jsonCall<NotifyResp>(route, body, (reply) => {
      done?.();
      if (!latest()) return;
      setBot(reply);
      setBusy(false);
    }, (message) => {
      if (latest()) setBusy(false);
      client.error(message);
    });
  };
  useEffect(() => {
    call("admin/tgnotify", {});
  }, []);
  useEffect(() => {
    if (!bot?.id || bot.active) return;
    const timer = setTimeout(() => call("admin/tgnotify", {}), recheckMs);
    return () => clearTimeout(timer);
  }, [bot?.id, bot?.active]);

  const connect = (e: Event) => {
    e.preventDefault();
    if (busy) return;
    setBusy(true);
    call("admin/tgnfycreate", { token }, () => setToken(""));
  };
  const remove = () => {
    client.confirm(text("qtgdel"), () => {
      setBusy(true);
      call("admin/tgnfydel", { id: bot?.id ?? 0 });
    });
  };

  return (
    <section class="bot-panel" aria-labelledby="botnfy-title" aria-busy={bot === null || busy}>
      <h2 id="botnfy-title">
        <Icon path={mdiSendOutline} size={20} />
        {text("botnfy")}
      </h2>
      <p class="bot-desc">{text("botnfydesc")}</p>
      {bot?.id ? (
        <div class="bot-state">
          <span class="bot-name">@{bot.name}</span>
          <span class={bot.active ? "bot-status on" : "bot-status"}>
            {text(bot.active ? "tgon" : "tgoff")}
          </span>
          <button type="button" class="btn btn-danger" disabled={busy} onClick={remove}>
            {text("tgdel")}
          </button>
        </div>
      ) : bot ? (
        <form class="bot-connect" onSubmit={connect}>
          <label>
            <span>{text("securetoken")}</span>
            <input class="input" type="password" autocomplete="off" spellcheck={false} required value={token}
              maxLength={256} onInput={(e) => setToken(e.currentTarget.value)} />
          </label>
          <button type="submit" class="btn btn-primary" disabled={busy}>{text("addbot")}</button>
        </form>
      ) : null}
    </section>
  );
}

/** The team members the notification bot writes to. */
function TeamList() {
  const client = useClient();
  const [team, setTeam] = useState<TableResp | null>(null);
  const begin = useLatest();
  const load = () => {
    const latest = begin();
    jsonCall<TableResp>("admin/tgteam", {}, (reply) => {
      if (latest()) setTeam(reply);
    }, client.error);
  };
  useEffect(() => {
    load();
  }, []);
  const off = (id: string) => jsonCall("admin/tgoff", { id }, () => {
    load();
  }, client.error);
  const rows = team?.values ?? [];
  return (
    <section class="bot-panel" aria-labelledby="tglist-title" aria-busy={team === null}>
      <h2 id="tglist-title">
        <Icon path={mdiRobotOutline} size={20} />
        {team?.title || text("tglist")}
      </h2>
      {rows.length === 0 ? (
        <p class="bot-desc">—</p>
      ) : (
        <ul class="team-list">
          {rows.map((row) => (
            <li key={row[0]} class="team-member">
              <span class="team-name">{row[1]}</span>
              <span class="team-login">{row[2]}</span>
              <span class="team-telegram">{row[3]}</span>
              <button type="button" class="btn btn-quiet team-off" title={text("switchoff")}
                aria-label={`${text("switchoff")}: ${row[1]}`} onClick={() => off(row[0])}>
                <Icon path={mdiAccountRemoveOutline} size={18} />
              </button>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

/** The Telegram bots screen. */
export function Bots() {
  return (
    <div class="bots">
      <TableView table="tgbots" route={botsRoute} carditem={text("botsup")} fixcolumns
        whole />
      <div class="bots-side">
        <NotifyPanel />
        <TeamList />
      </div>
    </div>
  );
}

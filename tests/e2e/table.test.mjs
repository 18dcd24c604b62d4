// The generic table view, its filter panel and column sets, the card dialog and the link picker in
// Chromium. The bundle is built here from client/src; a local stand-in server plays the JSON
// routes with a small in-memory table, records every call, and serves the pages and styles.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, beforeEach, describe, test } from "node:test";

import {
  answer, bundleForStub, eventually, htmlAnswer, iconSprite, languageExport, launchBrowser,
  standIn, stubShotsDir,
} from "./support.mjs";

const lng = languageExport();
const t = (key) => lng[key] ?? key;
const sprite = iconSprite();
const shots = stubShotsDir("table");

// ---- the stand-in server's data -------------------------------------------------------------

const roleNames = ["Администраторы", "Поддержка", "Бухгалтерия"];
const stateList = [{ id: 1, title: "Открыто" }, { id: 2, title: "Закрыто" }];
const peopleColumns = [
  { title: "", name: "id", type: 2, width: 5, sortable: true, grid: true },
  { title: "Логин", name: "login", type: 1, width: 20, sortable: true, grid: true, filter: true },
  { title: "Группа", name: "role", type: 6, width: 20, grid: true, link: "roles", filter: true },
  { title: "Состояние", name: "state", type: 11, width: 10, grid: true, list: stateList,
    filter: true },
  { title: "Дата рождения", name: "born", type: 10, width: 8, sortable: true, grid: true,
    filter: true },
  { title: "Заметка", name: "note", type: 3, width: 20, grid: true, filter: true },
];
// One column per field type, for the comparisons the filter panel offers.
const kindTypes = { str: 1, int: 2, text: 3, file: 4, utime: 5, link: 6, bool: 7, num: 8,
  money: 9, date: 10, combo: 11, check: 12, image: 13 };
const kindColumns = [
  { title: "", name: "id", type: 2, width: 5, sortable: true, grid: true },
  ...Object.entries(kindTypes).map(([name, type]) => ({ title: `Поле ${name}`, name, type,
    width: 8, grid: true, filter: true, ...(type === 6 ? { link: "roles" } : {}) })),
];

function makePeople() {
  return Array.from({ length: 23 }, (_, i) => {
    const id = i + 1;
    return {
      id: String(id),
      login: `user${String(id).padStart(2, "0")}`,
      role: roleNames[id % 3],
      state: ["1", "2", "3", ""][id % 4], // 3 is in no list: shown empty
      born: `${String(1 + (id % 28)).padStart(2, "0")}.0${1 + (id % 9)}.19${70 + id}`,
      note: id % 5 === 0 ? "Постоянный клиент, просит звонить после обеда" : "",
    };
  });
}

const roles = [...roleNames, "Администраторы филиала",
  ...Array.from({ length: 36 }, (_, i) => `Группа ${String(i + 5).padStart(2, "0")}`)]
  .map((name, i) => ({ id: i + 1, name }));

const peopleCard = {
  table: "people",
  ctrls: [
    { type: "input", field: "login", title: "Логин", width: 30, size: 64, req: true },
    { type: "link", field: "role", title: "Группа", width: 25, link: "roles", req: true,
      inline: true },
    { type: "combo", field: "state", title: "Состояние", width: 25, list: stateList },
    { type: "date", field: "born", title: "Дата рождения", width: 13, inline: true },
    { type: "check", field: "active", title: "Активен", width: 13, inline: true },
    { type: "money", field: "salary", title: "Оклад", width: 13 },
    { type: "text", field: "note", title: "Заметка", width: 40, size: 3 },
    { type: "file", field: "files", title: "Документы", width: 25, size: 5 },
  ],
};

let people;
let tableState;
let gridSets;
let updateReply;
// When set, "dbselect" waits for the promise it returns for a body before it answers.
let selectHold;
let disposition = "attachment; filename=list250101-120000.xlsx";
let calls = [];

function resetData() {
  people = makePeople();
  tableState = {};
  gridSets = [
    { id: 1, title: "По умолчанию", columns: ["login", "role", "state", "born", "note"] },
    { id: 3, title: "Короткий", columns: ["login", "role"] },
  ];
  updateReply = { id: "23", message: "Запись сохранена" };
  selectHold = null;
  disposition = "attachment; filename=list250101-120000.xlsx";
}

function stateOf(table) {
  tableState[table] ??= { sort: "id", sortdesc: true, perpage: 10, filter: [], grid: 1 };
  return tableState[table];
}

function matches(row, f) {
  const cell = String(row[f.column] ?? "");
  const operand = f.raw || f.value || "";
  let hit;
  switch (Number(f.compare)) {
    case 1: hit = cell === operand; break;
    case 4: hit = cell === ""; break;
    case 5: hit = cell.startsWith(operand); break;
    case 6: hit = cell.includes(operand); break;
    default: hit = true;
  }
  return f.not ? !hit : hit;
}

// The listing of "dbtable": the saved filter, sort toggling and page size, as the server keeps
// them per table.
function listTable(body) {
  const st = stateOf(body.table);
  const kinds = body.table === "kinds";
  const columns = kinds ? kindColumns : peopleColumns;
  if (Array.isArray(body.filter) && body.filter.length > 0 && body.filter[0].column) {
    st.filter = body.filter[0].column === "clearfilter" ? [] : body.filter;
  }
  if (body.sort) {
    if (body.sort === st.sort) st.sortdesc = !st.sortdesc;
    else Object.assign(st, { sort: body.sort, sortdesc: false });
  }
  const perpage = body.perpage || st.perpage;
  st.perpage = perpage;
  let rows = kinds ? [] : people.slice();
  for (const [i, f] of st.filter.entries()) {
    if (i === 0 || f.prev !== "1") rows = rows.filter((r) => matches(r, f));
  }
  const key = st.sort;
  rows.sort((a, b) => (key === "id" ? Number(a.id) - Number(b.id)
    : String(a[key]).localeCompare(String(b[key]))));
  if (st.sortdesc) rows.reverse();
  const count = rows.length;
  const pages = Math.ceil(count / perpage);
  const page = Math.min(body.page || 1, pages);
  const values = rows.slice(Math.max(0, page - 1) * perpage, page * perpage)
    .map((r) => columns.map((c) => r[c.name] ?? ""));
  return {
    title: kinds ? "Все типы" : "Люди", columns, values, mode: false, sort: st.sort,
    ...(st.sortdesc ? { sortdesc: true } : {}), count, perpage, page, pages,
    ...(st.filter.length > 0 ? { filter: st.filter } : {}), readonly: kinds,
  };
}

function selectRoles(body) {
  let items = roles;
  if (body.fromid) items = items.filter((r) => r.id > Number(body.fromid));
  const search = body.search && body.search !== "clearfilter" ? body.search.toLowerCase() : "";
  if (search) {
    items = items.filter((r) => (Number(body.typesearch) === 1
      ? r.name.toLowerCase().includes(search) : r.name.toLowerCase().startsWith(search)));
  }
  const pages = Math.ceil(items.length / 15);
  const page = Math.max(1, Math.min(body.page || 1, pages));
  return {
    items: items.slice((page - 1) * 15, page * 15).map((r) => ({ id: String(r.id), name: r.name })),
    page,
    pages,
    filtered: search !== "",
    search: body.search === "clearfilter" ? "" : body.search ?? "",
  };
}

function formOf(body) {
  if (body.name !== "people") return { error: `Неизвестная форма [${body.name}]` };
  const row = people.find((p) => p.id === body.id);
  const values = row
    ? { id: Number(row.id), login: row.login, role: row.role, state: Number(row.state) || 0,
      born: row.born, active: 1, salary: "1200.50", note: row.note,
      files: [{ id: 11, name: "договор.pdf", size: 120000, mime: "application/pdf", preview: 0,
        open: true }] }
    : { id: 0, login: "", role: "", state: 0, born: "", active: 0, salary: "0", note: "" };
  return { ...peopleCard, values };
}

const json = {
  "/api/dbtable": listTable,
  "/admin/grouplist": listTable,
  "/api/grids": () => ({
    list: gridSets.map((s) => (s.id === stateOf("people").grid ? { ...s, active: true } : s))
      .sort((a, b) => a.title.localeCompare(b.title)),
    columns: peopleColumns.filter((c) => c.name !== "id").map((c) => ({ name: c.name,
      title: c.title })).sort((a, b) => a.title.localeCompare(b.title)),
  }),
  "/api/savegrid": () => ({}),
  "/api/setstate": (body) => {
    if (body.key === "tables/people/grid") stateOf("people").grid = body.value;
    return {};
  },
  "/api/dbdelete": (body) => {
    const gone = body.id ? [body.id] : body.list ?? [];
    people = people.filter((p) => !gone.includes(p.id));
    return {};
  },
  "/admin/groupdelete": () => ({}),
  "/api/dbform": formOf,
  "/api/dbupdate": () => updateReply,
  "/api/dbselect": async (body) => {
    await selectHold?.(body);
    return selectRoles(body);
  },
};

// ---- pages and the server --------------------------------------------------------------------

function html(component, props, script = "") {
  return `<!DOCTYPE html><html lang="ru" data-size="normal"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<link rel="icon" href="data:,">
<link rel="stylesheet" href="/css/theme.css"><link rel="stylesheet" href="/css/style.css">
<link rel="stylesheet" href="/css/velmora201.css"><script src="/js/velmora201.js"></script>
<script>let lng = ${JSON.stringify(lng)}</script></head>
<body>${sprite}<main class="content"><div id="app"></div></main>
<script>${script}
app.${component}(document.getElementById("app"),
  Object.assign({lng: lng}, ${JSON.stringify(props)}, window.extra || {}))</script>
</body></html>`;
}

const pages = {
  // Storage is prepared on a page of the same origin that starts nothing, so that no call of a
  // previous page can arrive after the record of calls was cleared.
  "/blank": () => "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body></body></html>",
  "/": () => html("Table", { path: "", table: "people" }),
  "/kinds": () => html("Table", { path: "", table: "kinds", onlyand: true }),
  // A screen that replaces the listing and delete routes and adds a value of its own.
  "/override": () => html("Table", { path: "", table: "people" }, `window.extra = { route:
    (name) => name === "dbtable" ? { route: "admin/grouplist", body: { scope: "all" } }
      : name === "dbdelete" ? { route: "admin/groupdelete" } : null };`),
  "/picker": () => html("Picker", { path: "", table: "roles", fromid: 3 },
    `window.extra = { onPick: (item) => { document.title = "picked " + item.id; } };`),
};

let bundle;
let browser;
let stub;
let page;

before(async () => {
  bundle = bundleForStub("velmora-table-bundle-");
  fs.mkdirSync(shots, { recursive: true });
  stub = await standIn({
    routes: {
      ...Object.fromEntries(Object.entries(pages).map(([p, make]) =>
        [`GET ${p}`, () => htmlAnswer(make())])),
      "GET /api/dwnlist": () => answer(200, {
        "Content-Type": "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
        "Content-Disposition": disposition }, Buffer.from("PK sheet")),
    },
    files: bundle.files,
    json: (p) => json[p] && ((body) => json[p](body ?? {})),
    onRequest: ({ method, path, query, type, body, files }) => {
      if (!path.match(/\.(js|css)$/)) calls.push({ method, path, query, type, body, files });
    },
  });
  browser = await launchBrowser();
  page = await browser.context.newPage();
});

after(async () => {
  await browser?.close();
  await stub?.close();
  bundle?.remove();
});

const base = () => stub.url;

async function open(where, { theme = "light", width = 1280, height = 800 } = {}) {
  await page.setViewportSize({ width, height });
  await page.goto(base() + "/blank");
  await page.evaluate((th) => {
    localStorage.clear();
    localStorage.setItem("theme", th);
  }, theme);
  resetData();
  calls = [];
  await page.goto(base() + where);
  if (where !== "/picker") await page.waitForSelector(".grid");
}


const shot = (name) => page.screenshot({ path: path.join(shots, `table-${name}.png`) });
const bodies = (route) => calls.filter((c) => c.path === route).map((c) => c.body);
const lastBody = (route) => bodies(route).at(-1);
const cellsOf = async (name) => {
  // The check box column comes first.
  const at = peopleColumns.findIndex((c) => c.name === name) + 1;
  return page.$$eval(".grid tbody tr", (trs, i) => trs.map((tr) => tr.children[i].textContent), at);
};
const ids = () => cellsOf("id");
const currentId = () =>
  page.$eval(".grid tr[aria-selected=true]", (tr) => tr.children[1].textContent);
const focusedIn = (selector) =>
  page.evaluate((s) => document.activeElement?.closest(s) !== null, selector);
const focusedField = () =>
  page.evaluate(() => document.activeElement?.closest("[data-field]")?.dataset.field);
const dialogText = () => page.textContent("[role=alertdialog] p, .dialog p");
const waitCalls = (route, n) => eventually(() => bodies(route).length, n, `${route} calls`);

// The titles the client must show for combo cells: the list title, empty for no or an unknown id.
const stateTitle = (id) => stateList.find((i) => String(i.id) === id)?.title ?? "";

describe("the table view", () => {
  test("lists a table and sends sort, page and perpage as single actions", async () => {
    await open("/");
    assert.deepEqual(bodies("/api/dbtable"), [{ table: "people" }]);
    assert.deepEqual(await ids(), ["23", "22", "21", "20", "19", "18", "17", "16", "15", "14"]);
    const byId = Object.fromEntries(people.map((p) => [p.id, p]));
    const states = async () => (await ids()).map((id) => stateTitle(byId[id].state));
    assert.deepEqual(await cellsOf("state"), await states(), "combo titles on the first page");
    assert.equal(await page.textContent(".pager-text"), "1 / 3");
    await shot("light");

    await page.click(".grid th[data-col=login] .sort");
    await eventually(() => lastBody("/api/dbtable"), { table: "people", sort: "login" });
    await eventually(ids, ["1", "2", "3", "4", "5", "6", "7", "8", "9", "10"]);
    assert.equal(await page.getAttribute(".grid th[data-col=login]", "aria-sort"), "ascending");
    await page.click(".grid th[data-col=login] .sort");
    await waitCalls("/api/dbtable", 3);
    assert.deepEqual(lastBody("/api/dbtable"), { table: "people", sort: "login" });
    await eventually(ids, ["23", "22", "21", "20", "19", "18", "17", "16", "15", "14"]);
    assert.equal(await page.getAttribute(".grid th[data-col=login]", "aria-sort"), "descending");
    assert.equal(await page.$(".grid th[data-col=role] .sort"), null, "links are not sortable");

    await page.click(`.pager-nav [aria-label="Следующая страница"]`);
    await eventually(() => lastBody("/api/dbtable"), { table: "people", page: 2 });
    await eventually(() => page.textContent(".pager-text"), "2 / 3");
    assert.deepEqual(await cellsOf("state"), await states(), "combo titles after paging");
    assert.ok((await cellsOf("state")).includes(""), "an unknown id shows empty");

    await page.selectOption(".perpage select", "25");
    await eventually(() => lastBody("/api/dbtable"), { table: "people", perpage: 25 });
    await eventually(async () => (await ids()).length, 23);
  });

  test("moves the current row with keys, across pages, and keeps it on reload", async () => {
    await open("/");
    await page.focus(".grid");
    assert.equal(await currentId(), "23");
    for (let i = 0; i < 9; i++) await page.keyboard.press("ArrowDown");
    assert.equal(await currentId(), "14");
    await page.keyboard.press("ArrowDown"); // past the last row: the next page, its first row
    await eventually(() => lastBody("/api/dbtable"), { table: "people", page: 2 });
    await eventually(currentId, "13");
    await shot("keyboard");
    await page.keyboard.press("ArrowUp"); // before the first row: the previous page, its last row
    await eventually(() => lastBody("/api/dbtable"), { table: "people", page: 1 });
    await eventually(currentId, "14");
    await page.keyboard.press("Home");
    assert.equal(await currentId(), "23");
    await page.keyboard.press(" "); // Space checks the current row
    await eventually(() => page.$$eval(".grid tr.is-checked", (trs) => trs.length), 1);
    await page.keyboard.press(" ");
    await eventually(() => page.$$eval(".grid tr.is-checked", (trs) => trs.length), 0);

    // A clicked row stays current while a reload still shows it, else the first row is current.
    await page.click(".grid tbody tr:nth-child(4) td:nth-child(3)");
    assert.equal(await currentId(), "20");
    await page.selectOption(".perpage select", "25");
    await eventually(async () => (await ids()).length, 23);
    assert.equal(await currentId(), "20");
    await page.click(".grid th[data-col=login] .sort"); // ascending: 20 is now on the page still
    await eventually(async () => (await ids())[0], "1");
    assert.equal(await currentId(), "20");
    await page.selectOption(".perpage select", "10");
    await eventually(async () => (await ids()).length, 10);
    assert.equal(await currentId(), "1", "row 20 left the page");

    // Enter opens the row's card; Escape closes it and gives the focus back to the grid.
    await page.focus(".grid");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Enter");
    await page.waitForSelector(".card-dialog .card-form");
    assert.deepEqual(lastBody("/api/dbform"), { name: "people", id: "2" });
    await eventually(() => focusedIn(".card-dialog"), true, "the card takes the focus");
    await page.keyboard.press("Escape");
    await page.waitForSelector(".card-dialog", { state: "detached" });
    await eventually(() => focusedIn(".grid"), true);
  });

  test("stores a resized column's width under tables/<table>/width/<column>", async () => {
    await open("/");
    const th = await page.$(".grid th[data-col=login]");
    const box = await th.boundingBox();
    const em = await page.$eval(".grid", (g) => parseFloat(getComputedStyle(g).fontSize));
    const handle = await page.$(".grid th[data-col=login] .resize");
    const h = await handle.boundingBox();
    await page.mouse.move(h.x + h.width / 2, h.y + h.height / 2);
    await page.mouse.down();
    await page.mouse.move(h.x + h.width / 2 + 40, h.y + h.height / 2, { steps: 4 });
    await page.mouse.move(h.x + h.width / 2 + 70, h.y + h.height / 2, { steps: 4 });
    await page.mouse.up();
    await waitCalls("/api/setstate", 1);
    const want = Math.round((box.width + 70) / em);
    assert.deepEqual(bodies("/api/setstate"), [{ key: "tables/people/width/login", value: want }]);
    const after = (await th.boundingBox()).width;
    assert.ok(Math.abs(after - want * em) < em, `the column is ${after}px, want ${want * em}`);

    // With the keyboard: the arrow keys step the width, the key's release stores it.
    const idWidth = await page.$eval(".grid th[data-col=id]", (th) => Math.round(
      th.getBoundingClientRect().width / parseFloat(getComputedStyle(th.closest("table")).fontSize)));
    await page.focus(".grid th[data-col=id] .resize");
    await page.keyboard.press("ArrowLeft");
    await waitCalls("/api/setstate", 2);
    assert.deepEqual(lastBody("/api/setstate"),
      { key: "tables/people/width/id", value: idWidth - 1 });
  });

  test("deletes a row after qdelete, and the checked rows after qdeletelist", async () => {
    await open("/");
    await page.click(".grid tbody tr:nth-child(2) .row-menu");
    const entries = await page.$$eval(".action-menu [role=menuitem]", (els) =>
      els.map((e) => e.textContent));
    assert.deepEqual(entries, [t("edit"), t("clone"), t("delete")]);
    await shot("row-menu");
    await page.click(".action-menu .menu-delete");
    await eventually(dialogText, "Удалить «user22»?");
    await page.click(`.dialog button:has-text("${t("yes")}")`);
    await eventually(() => bodies("/api/dbdelete"), [{ table: "people", id: "22" }]);
    await eventually(async () => (await ids()).includes("22"), false);
    assert.equal(bodies("/api/dbtable").length, 2, "the table reloads after deleting");

    for (const n of [1, 3, 5]) await page.check(`.grid tbody tr:nth-child(${n}) .cell-check input`);
    assert.equal(await page.textContent(".table-toolbar .is-on .count-badge"), "3");
    await page.click(`.table-toolbar button:has-text("${t("withselected")}")`);
    assert.deepEqual(await page.$$eval(".action-menu [role=menuitem]", (els) =>
      els.map((e) => e.textContent)), [t("delete")], "only entries for checked rows");
    await page.keyboard.press("Enter"); // the menu focuses its first entry
    await eventually(dialogText, "Удалить отмеченные записи (3): «user23», «user20», «user18»?");
    await page.click(`.dialog button:has-text("${t("yes")}")`);
    await eventually(() => bodies("/api/dbdelete").at(-1),
      { table: "people", list: ["23", "20", "18"] });
    await eventually(ids, ["21", "19", "17", "16", "15", "14", "13", "12", "11", "10"]);
    assert.equal(await page.$(".grid tr.is-checked"), null);
  });

  test("downloads the export under the name the server gives", async () => {
    await open("/");
    const cases = [
      ["attachment; filename=list250101-120000.xlsx", "list250101-120000.xlsx"],
      ['attachment; filename="error.txt"', "error.txt"],
      [`attachment; filename="list.xlsx"; filename*=UTF-8''${encodeURIComponent("список.xlsx")}`,
        "список.xlsx"],
    ];
    for (const [header, name] of cases) {
      disposition = header;
      const [download] = await Promise.all([
        page.waitForEvent("download"),
        page.click(`.table-toolbar button:has-text("${t("dwnlist")}")`),
      ]);
      assert.equal(download.suggestedFilename(), name, header);
    }
    const get = calls.find((c) => c.path === "/api/dwnlist");
    assert.deepEqual([get.method, get.query], ["GET", "?table=people"]);
  });

  test("a screen's route override and a read-only table", async () => {
    await open("/override");
    // The widths the user stored are read from the state, whatever the screen's routes.
    assert.deepEqual(calls.filter((c) => c.method === "POST" && c.path !== "/api/getstate")
      .map((c) => [c.path, c.body]),
      [["/admin/grouplist", { table: "people", scope: "all" }]]);
    await page.click(".grid tbody tr:nth-child(1) .row-menu");
    await page.click(".action-menu .menu-delete");
    await page.click(`.dialog button:has-text("${t("yes")}")`);
    await eventually(() => bodies("/admin/groupdelete"), [{ table: "people", id: "23" }]);

    await open("/kinds"); // answered with readonly
    assert.equal(await page.$(`.table-toolbar button:has-text("${t("add")}")`), null);
    assert.equal(await page.$(".row-menu, .cell-check"), null);
  });
});

describe("the filter panel", () => {
  const offered = [
    ["str", [[1, "eq"], [2, "less"], [3, "great"], [4, "empty"], [5, "beginat"], [6, "contains"]]],
    ["int", [[1, "eq"], [2, "less"], [3, "great"], [4, "zero"]]],
    ["num", [[1, "eq"], [2, "less"], [3, "great"], [4, "zero"]]],
    ["text", [[6, "contains"], [4, "empty"], [5, "beginat"]]],
    ["file", [[4, "empty"], [6, "filecontains"]]],
    ["image", [[4, "empty"], [6, "filecontains"]]],
    ["utime", [[1, "eq"]]],
    ["link", [[1, "eq"], [4, "empty"]]],
    ["combo", [[1, "eq"], [4, "empty"]]],
    ["bool", [[8, "checked"]]],
    ["money", [[1, "eq"], [2, "less"], [3, "great"]]],
    ["date", [[1, "eq"], [2, "less"], [3, "great"], [4, "empty"]]],
    ["check", [[7, "compliant"], [4, "empty"]]],
  ];

  test("offers the comparisons of each column type, and no OR with onlyand", async () => {
    await open("/kinds");
    await page.click(`.table-toolbar button:has-text("${t("filter")}")`);
    const options = () => page.$$eval(".filter-compare option", (os) =>
      os.map((o) => [Number(o.value), o.textContent]));
    for (const [name, want] of offered) {
      await page.selectOption(".filter-column", name);
      assert.deepEqual(await options(), want.map(([v, k]) => [v, t(k)]), name);
    }
    await page.click(`.filter-actions button:has-text("${t("add")}")`);
    assert.equal(await page.$$eval(".filter-row", (rows) => rows.length), 2);
    assert.equal(await page.$("select.filter-join"), null);
  });

  test("applies rows joined by AND/OR and clears with clearfilter", async () => {
    await open("/");
    await page.click(`.table-toolbar button:has-text("${t("filter")}")`);
    const row = (n) => `.filter-row:nth-child(${n})`;
    await page.selectOption(`${row(1)} .filter-column`, "login");
    await page.selectOption(`${row(1)} .filter-compare`, "6");
    await page.fill(`${row(1)} .filter-value`, "user1");
    await page.click(`.filter-actions button:has-text("${t("add")}")`);
    await page.selectOption(`${row(2)} .filter-join`, "1");
    await page.selectOption(`${row(2)} .filter-column`, "state");
    await page.check(`${row(2)} .filter-not input`);
    await page.selectOption(`${row(2)} select.filter-value`, "2");
    await page.click(`.filter-actions button:has-text("${t("add")}")`);
    await page.selectOption(`${row(3)} .filter-column`, "born");
    await page.selectOption(`${row(3)} .filter-compare`, "2");
    await page.fill(`${row(3)} .filter-value`, "1990-05-01");
    await page.click(`.filter-actions button:has-text("${t("add")}")`);
    await page.selectOption(`${row(4)} .filter-column`, "note");
    await page.selectOption(`${row(4)} .filter-compare`, "4"); // "empty" takes no value
    assert.equal(await page.$(`${row(4)} .filter-value`), null);
    await page.click(`.filter-actions button:has-text("${t("add")}")`); // left without a column
    await shot("filter");
    await page.click(`.filter-actions button:has-text("${t("apply")}")`);
    const filter = [
      { prev: "0", column: "login", not: false, compare: 6, value: "user1", raw: "" },
      { prev: "1", column: "state", not: true, compare: 1, value: "2", raw: "" },
      { prev: "0", column: "born", not: false, compare: 2, value: "01.05.1990", raw: "" },
      { prev: "0", column: "note", not: false, compare: 4, value: "", raw: "" },
    ];
    await eventually(() => lastBody("/api/dbtable"), { table: "people", filter });
    await eventually(() => page.textContent(".table-toolbar .is-on .count-badge"), "4");
    assert.equal(await page.$$eval(".filter-row", (rows) => rows.length), 4, "the echoed rows");

    await page.click(`.filter-actions button:has-text("${t("clear")}")`);
    await eventually(() => lastBody("/api/dbtable"),
      { table: "people", filter: [{ column: "clearfilter" }] });
    await eventually(() => page.$(".table-toolbar .is-on"), null);
    assert.equal(await page.textContent(".pager-text"), "1 / 3");
  });
});

describe("the column-set dialog", () => {
  test("chooses a set without editing through the state call", async () => {
    await open("/");
    await page.click(`.table-toolbar button:has-text("${t("gridsetting")}")`);
    await page.waitForSelector(".gridsets .set");
    assert.deepEqual(bodies("/api/grids"), [{ table: "people" }]);
    assert.deepEqual(await page.$$eval(".set-title", (els) => els.map((e) => e.textContent)),
      ["Короткий", "По умолчанию"]);
    await page.click(".set:has-text('Короткий')");
    await page.click(`.gridsets .modal-foot button:has-text("${t("apply")}")`);
    await eventually(() => bodies("/api/setstate"),
      [{ key: "tables/people/grid", value: 3, type: "int64" }]);
    await waitCalls("/api/dbtable", 2);
    assert.deepEqual(bodies("/api/savegrid"), []);
    await page.waitForSelector(".gridsets", { state: "detached" });
  });

  test("edits, adds and deletes sets and saves them with savegrid", async () => {
    await open("/");
    await page.click(`.table-toolbar button:has-text("${t("gridsetting")}")`);
    await page.waitForSelector(".gridsets .set");
    const visible = () => page.$$eval(".col-pane:first-child .col-title", (els) =>
      els.map((e) => e.textContent));
    assert.deepEqual(await visible(), ["Логин", "Группа", "Состояние", "Дата рождения", "Заметка"]);
    await page.click(`[data-col=role][data-act=up]`);
    await eventually(() => page.evaluate(() => document.activeElement?.dataset.col), "role",
      "the focus follows the moved column");
    await page.click(`[data-col=note][data-act=hide]`);
    assert.deepEqual(await visible(), ["Группа", "Логин", "Состояние", "Дата рождения"]);
    await page.click(".set:has-text('Короткий')");
    await page.click(`.set-actions button:has-text("${t("delgrids")}")`);
    await eventually(dialogText, t("qdelete"));
    await page.click(`.dialog button:has-text("${t("yes")}")`);
    await page.click(`.set-actions button:has-text("${t("newgrid")}")`);
    await page.fill(".gridsets-edit input", "Для звонков");
    await page.click(`[data-col=note][data-act=show]`);
    await shot("gridsets");
    await page.click(`.gridsets .modal-foot button:has-text("${t("save")}")`);
    await eventually(() => bodies("/api/savegrid"), [{
      table: "people",
      active: 2, // one more than the largest id left
      list: [
        { id: 1, title: "По умолчанию", columns: ["role", "login", "state", "born"] },
        { id: 2, title: "Для звонков", columns: ["role", "login", "state", "born", "note"] },
      ],
    }]);
    await waitCalls("/api/dbtable", 2);
    assert.deepEqual(bodies("/api/setstate"), []);
  });
});

describe("the card dialog", () => {
  test("sends only the changed fields of a row and shows the reply's message", async () => {
    await open("/");
    await page.click(".grid tbody tr:nth-child(1) .row-menu");
    await page.click(".action-menu .menu-edit");
    await page.waitForSelector(".card-form");
    assert.deepEqual(bodies("/api/dbform"), [{ name: "people", id: "23" }]);
    const closeText = () => page.textContent(".card-dialog .modal-foot .btn:not(.btn-primary)");
    assert.equal(await closeText(), t("close"));
    assert.equal(await page.inputValue("[data-field=role] input"), "Бухгалтерия");
    assert.equal(await page.inputValue("[data-field=born] input"), "1993-06-24");
    await eventually(() => focusedField(), "login", "the first field takes the focus");
    await shot("card");
    await page.fill("[data-field=login] input", "user23b");
    await page.fill("[data-field=born] input", "1993-07-02");
    assert.equal(await closeText(), t("cancel"));
    await page.press("[data-field=login] input", "Enter");
    const updates = () =>
      calls.filter((c) => c.path === "/api/dbupdate").map((c) => [c.type, c.body]);
    await eventually(updates, [["application/json", { table: "people", id: "23",
        values: { login: "user23b", born: "02.07.1993" } }]]);
    await eventually(dialogText, "Запись сохранена");
    assert.equal(await page.$(".card-dialog"), null);
    await waitCalls("/api/dbtable", 2);
  });

  test("checks required fields of a new row, sends every value, files as multipart", async () => {
    await open("/");
    await page.click(`.table-toolbar button:has-text("${t("add")}")`);
    await page.waitForSelector(".card-form");
    assert.deepEqual(bodies("/api/dbform"), [{ name: "people", id: "" }]);
    await page.click(`.card-dialog button:has-text("${t("save")}")`);
    // The required fields say so where they are; no message box covers the card.
    await eventually(() => page.$$eval(".card-dialog .has-error", (els) =>
      els.map((e) => [e.dataset.field, e.querySelector(".cf-error").textContent])),
    [["login", "Заполните это поле"], ["role", "Заполните это поле"]]);
    assert.deepEqual(bodies("/api/dbupdate"), []);
    assert.equal(await page.$(".dialog"), null);

    await page.fill("[data-field=login] input", "newbie");
    await page.click("[data-field=role] .link-pick");
    await page.waitForSelector(".picker .picker-item");
    await page.click(".picker-item:has-text('Поддержка')");
    await page.waitForSelector(".picker", { state: "detached" });
    assert.equal(await page.inputValue("[data-field=role] input"), "Поддержка");
    await page.selectOption("[data-field=state] select", { label: "Закрыто" });
    await page.check(".cf-check input");
    await page.setInputFiles("[data-field=files] input[type=file]", [
      { name: "скан.txt", mimeType: "text/plain", buffer: Buffer.from("hello") },
      { name: "b.txt", mimeType: "text/plain", buffer: Buffer.from("12345678") },
    ]);
    await page.click(`.card-dialog button:has-text("${t("save")}")`);
    await waitCalls("/api/dbupdate", 1);
    const sent = calls.find((c) => c.path === "/api/dbupdate");
    assert.match(sent.type, /^multipart\/form-data; boundary=/);
    assert.deepEqual(sent.body, { table: "people", id: "", values: {
      id: 0, login: "newbie", role: 2, state: 2, born: "", active: 1, salary: "0", note: "" } });
    assert.deepEqual(sent.files, [["files", "скан.txt", 5], ["files", "b.txt", 8]]);
  });

  test("a clone is saved as a new row without the original's id and files", async () => {
    await open("/");
    await page.click(".grid tbody tr:nth-child(2) .row-menu");
    await page.click(".action-menu .menu-clone");
    await page.waitForSelector(".card-form");
    assert.deepEqual(bodies("/api/dbform"), [{ name: "people", id: "22" }]);
    assert.equal(await page.$("[data-field=files] .file-list"), null, "the files stay behind");
    updateReply = { id: "24" };
    await page.click(`.card-dialog button:has-text("${t("save")}")`);
    await eventually(() => bodies("/api/dbupdate"), [{ table: "people", id: "", values: {
      login: "user22", role: "Поддержка", state: 3, born: "23.05.1992", active: 1,
      salary: "1200.50", note: "" } }]);
    await page.waitForSelector(".card-dialog", { state: "detached" });
    assert.equal(await page.$(".dialog"), null, "no message, no dialog");
  });
});

describe("the link picker", () => {
  test("pages, searches, clears and picks with the keyboard", async () => {
    await open("/");
    await page.click(`.table-toolbar button:has-text("${t("add")}")`);
    await page.waitForSelector(".card-form");
    await page.focus("[data-field=role] input");
    await page.keyboard.press("F4");
    await page.waitForSelector(".picker-item");
    assert.deepEqual(bodies("/api/dbselect"), [{ table: "roles" }]);
    const names = () => page.$$eval(".picker-name", (els) => els.map((e) => e.textContent));
    assert.equal((await names()).length, 15);
    await shot("picker");

    // Replies may come late and in another order than their calls went. A page that comes
    // after a search was typed leaves the typed text alone; one that comes after the search's
    // own reply is not shown at all.
    const held = {};
    selectHold = (body) => new Promise((resolve) => (held[body.page] = resolve));
    const reply = (n) => page.waitForResponse((r) => r.url().endsWith("/api/dbselect") &&
      r.request().postDataJSON().page === n);
    const pagerText = () => page.textContent(".picker-pager .pager-text");
    await page.click(`.picker-pager [aria-label="›"]`);
    await eventually(() => lastBody("/api/dbselect"), { table: "roles", page: 2 });
    await page.fill(".picker input[type=search]", "адм");
    let late = reply(2);
    held[2]();
    await late;
    await eventually(pagerText, "2 / 3");
    assert.equal(await page.inputValue(".picker input[type=search]"), "адм");

    await page.click(`.picker-pager [aria-label="‹"]`);
    await eventually(() => lastBody("/api/dbselect"), { table: "roles", page: 1 });
    selectHold = null;
    await page.selectOption(".picker-search select", "1");
    await page.press(".picker input[type=search]", "Enter");
    await eventually(() => lastBody("/api/dbselect"),
      { table: "roles", search: "адм", typesearch: 1 });
    await eventually(names, ["Администраторы", "Администраторы филиала"]);
    late = reply(1);
    held[1]();
    await late;
    await page.waitForTimeout(150);
    assert.deepEqual(await names(), ["Администраторы", "Администраторы филиала"]);
    assert.equal(await page.inputValue(".picker input[type=search]"), "адм");
    await page.click(`.picker .search-clear`);
    await eventually(() => lastBody("/api/dbselect"), { table: "roles", search: "clearfilter" });
    await eventually(async () => (await names()).length, 15);
    assert.equal(await page.inputValue(".picker input[type=search]"), "");

    await page.focus(".picker input[type=search]");
    await page.keyboard.press("ArrowDown"); // into the list
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Enter");
    await page.waitForSelector(".picker", { state: "detached" });
    assert.equal(await page.inputValue("[data-field=role] input"), "Бухгалтерия");
    await eventually(() => focusedField(), "role", "the focus goes back to the control");
    // A group was chosen: leaving asks first.
    await page.keyboard.press("Escape");
    await eventually(dialogText, "Отменить изменения?");
    await page.click(`.dialog button:has-text("${t("yes")}")`);
    await page.waitForSelector(".card-dialog", { state: "detached" });
  });

  test("a screen's picker starts after fromid and keeps its search while paging", async () => {
    await open("/picker");
    await page.waitForSelector(".picker-item");
    assert.deepEqual(bodies("/api/dbselect"), [{ table: "roles", fromid: "3" }]);
    assert.equal(await page.textContent(".picker-item .picker-name"), "Администраторы филиала");
    await page.fill(".picker input[type=search]", "Группа");
    await page.press(".picker input[type=search]", "Enter");
    await eventually(() => lastBody("/api/dbselect"),
      { table: "roles", fromid: "3", search: "Группа", typesearch: 0 });
    await page.click(`.picker-pager [aria-label="›"]`);
    await eventually(() => lastBody("/api/dbselect"),
      { table: "roles", fromid: "3", page: 2, search: "Группа", typesearch: 0 });
    await page.click(".picker-item:first-child");
    await eventually(() => page.title(), "picked 20");
  });
});

describe("the screens' looks", () => {
  test("dark theme and phone width", async () => {
    await open("/", { theme: "dark" });
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor),
      "rgb(19, 23, 28)");
    await shot("dark");
    await page.click(`.table-toolbar button:has-text("${t("filter")}")`);
    await page.selectOption(".filter-column", "role");
    await shot("filter-dark");
    await page.click(".grid tbody tr:nth-child(1) .row-menu");
    await page.click(".action-menu .menu-edit");
    await page.waitForSelector(".card-form");
    await shot("card-dark");

    await open("/", { width: 390, height: 780 });
    const overflow = () => page.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(await overflow() <= 390, "the page does not scroll sideways");
    await shot("phone");
    await page.click(`.table-toolbar button:has-text("${t("filter")}")`);
    await page.selectOption(".filter-column", "login");
    await shot("phone-filter");
    assert.ok(await overflow() <= 390);
    await page.click(".grid tbody tr:nth-child(1) .row-menu");
    await page.click(".action-menu .menu-edit");
    await page.waitForSelector(".card-form");
    assert.ok(await overflow() <= 390);
    await shot("phone-card");
  });
});

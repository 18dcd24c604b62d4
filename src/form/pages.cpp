// The public form page and the customer's ticket page.
#include "core/format.h"
#include "core/lang.h"
#include "form/form.h"
#include "tickets/markdown.h"
#include "ws/ws.h"

namespace velmora::form {

namespace {

using json = nlohmann::ordered_json;

// The text of the path after its first "/" ("form/help" gives "help").
std::string_view AfterFirstSlash(std::string_view path) {
  // Without a slash, or with nothing after it, the result is empty, which both pages answer as not
  // found. Only the first slash counts: "form/a/b" gives "a/b".
  auto slash = path.find('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
}

// The common properties of both public pages: nobody is signed in on them, and the address
// prefix is the workspace's own when the request came through one.
web::Render PublicRender(const web::Web& w) {
  web::Render r = web::DefaultRender(w);
  r.Font = "Open Sans";
  r.Login.clear();
  // "ws12/form/help" gives "ws12"; a path without a slash is taken whole, as find then returns
  // npos.
  r.Path = w.Path.starts_with("ws") ? w.Path.substr(0, w.Path.find('/')) : "";
  return r;
}

}  // namespace

void to_json(json& j, const Form& f) {
  // Starting from an empty object discards whatever j held; ordered_json then keeps the keys in
  // the order written here.
  j = json::object();
  j["ID"] = f.ID;
  j["name"] = f.Name;
  j["title"] = f.Title;
  j["note"] = f.Note;
}

Result<web::Render> FormRender(web::Web& w) {
  // The pointer form of any_cast gives null instead of throwing when Param is empty or holds
  // another type. FormPage must therefore set Param before it calls the page.
  const Form* form = std::any_cast<Form>(&w.Param);
  if (!form) return Fail("form page without a form");
  Render props;
  props.Common = PublicRender(w);
  if (!form->Title.empty()) props.Common.Title = form->Title;
  props.Form = *form;
  props.Form.Note = tickets::StoredTextHTML(form->Note);
  // The workspace prefix keeps forms of the same name apart in one browser: "ws12" and "help" give
  // "ws12-help", and no prefix gives "-help".
  props.StorageKey = props.Common.Path + "-" + form->Name;
  // Common is moved from here, so everything that reads it, such as the storage key above, has to
  // come earlier.
  web::Render out = std::move(props.Common);
  out.Extra.emplace_back("Form", web::DumpJSON(props.Form));
  out.Extra.emplace_back("FormKey", props.StorageKey);
  return out;
}

Result<web::Render> TicketRender(web::Web& w) {
  const Ticket* ticket = std::any_cast<Ticket>(&w.Param);
  if (!ticket) return Fail("ticket page without a ticket");
  TicketPage props;
  props.Common = PublicRender(w);
  // The language's "ticket" text is the format, filled with the number as text.
  props.Common.Title = core::Sprintf(core::DefaultLang().Get("ticket"), ticket->ID);
  props.Ticket = *ticket;
  web::Render out = std::move(props.Common);
  out.Extra.emplace_back("ID", props.Ticket.ID);
  out.Extra.emplace_back("Rand", props.Ticket.Hash);
  return out;
}

Status FormPage(web::Web& w) {
  if (!w.WS) return std::unexpected(ErrNotFound());
  std::string_view name = AfterFirstSlash(w.RelPath);
  if (name.empty()) return std::unexpected(ErrNotFound());
  auto db = w.WS->GetDB();
  if (!db) {
    w.LogError(db.error());
    return std::unexpected(db.error());
  }
  Form form;
  {
    // The name is bound as a parameter, never joined into the SQL. The enclosing block destroys
    // the rows before the page is rendered; form is declared outside it to outlive them.
    auto rows = (*db)->Query("SELECT id, name, title, note FROM forms WHERE name = ?", {name});
    if (!rows) return std::unexpected(ErrNotFound());
    auto next = rows->Next();
    if (!next || !*next) return std::unexpected(ErrNotFound());
    form = Form{rows->Int(0), rows->Text(1), rows->Text(2), rows->Text(3)};
  }
  if (form.Name.empty()) return std::unexpected(ErrNotFound());
  w.Param = std::move(form);
  // Built once, on the first request, and shared by later ones; what differs per request travels
  // in w.Param.
  static const web::WebFunc page = web::Page("form", FormRender);
  return page(w);
}

Status TicketPageHandler(web::Web& w) {
  if (!w.WS) return std::unexpected(ErrNotFound());
  auto key = ReadTicketKey(AfterFirstSlash(w.RelPath));
  if (!key) return std::unexpected(ErrNotFound());
  // The text is made from the parsed number, so the access check and the page both get plain
  // decimal digits.
  const std::string id = std::to_string(key->ID);
  if (!pubTicketAccess(w, id, key->Rand)) return std::unexpected(ErrNotFound());
  w.Param = Ticket{id, key->Rand};
  static const web::WebFunc page = web::Page("ticket", TicketRender);
  return page(w);
}

}  // namespace velmora::form

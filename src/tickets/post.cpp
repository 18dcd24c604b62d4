// The public form's submission "tickets/post": a new ticket from a customer without an account.
#include "api/data.h"
#include "core/lang.h"
#include "sys/idkey.h"
#include "tickets/postlimit.h"
#include "tickets/tickets.h"
#include "ws/ws.h"

namespace velmora::tickets {

namespace {

using json = nlohmann::ordered_json;

// A value of the submission as text: missing or null is empty, a text is itself, anything
// else is written as its JSON.
std::string ValueText(const json& values, const char* key) {
  auto it = values.find(key);
  if (it == values.end() || it->is_null()) return "";
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

}  // namespace

std::string TicketLink(const web::Web& w, std::string_view key) {
  std::string link;
  if (w.Path != w.RelPath && w.WS) link = "/ws" + w.WS->GetID();
  link += "/ticket/";
  link += key;
  return link;
}

void to_json(json& j, const FormResp& r) {
  j = r.Envelope;
  j["ticket"] = r.Ticket;
  j["hash"] = r.Hash;
}

Status PostApi(web::Web& w) {
  api::UpdateReq req;
  if (auto st = w.Bind(req); !st) return w.JSONError(st.error());
  PostSlot slot(w.RealIP);
  if (!slot.Admitted()) return w.JSONErrorLang("postlimit");

  NewTicketReq ticket;
  ticket.Title = ValueText(req.Values, "title");
  ticket.Text = ValueText(req.Values, "text");
  ticket.Username = ValueText(req.Values, "username");
  ticket.Source = ValueText(req.Values, "source");
  if (ticket.Title.empty()) ticket.Title = w.Lng("notitle");
  // Nothing is stored for an empty message, and the files are not read for it.
  if (ticket.Text.empty()) return w.JSONError(kErrEmptyTopic);
  if (w.Req.Header("Content-Type").find("multipart/form-data") != std::string_view::npos) {
    auto files = api::UploadFiles(w);
    if (!files) return w.JSONError(files.error());
    if (auto it = files->find("attach"); it != files->end()) ticket.Files = std::move(it->second);
  }
  if (auto st = NewTicket(w, ticket); !st) return w.JSONError(st.error());
  slot.Keep();
  FormResp reply;
  reply.Hash = ticket.Hash;
  reply.Ticket = TicketLink(w, ticket.Hash);
  return w.JSON(reply);
}

}  // namespace velmora::tickets

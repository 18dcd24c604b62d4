// The attachments of the customer's ticket page by file key, and the module's routes.
#include "form/form.h"
#include "sys/idkey.h"
#include "web/deliver.h"

namespace velmora::form {

namespace {

using Delivery = Status (*)(web::Web&, std::string_view, std::string_view);

// The file key is the last element of the path; a key without a hash names no file.
Status Deliver(web::Web& w, Delivery deliver) {
  std::string_view path = w.RelPath;
  auto slash = path.rfind('/');
  std::string_view key = slash == std::string_view::npos ? path : path.substr(slash + 1);
  sys::IDHash read = sys::GetIDHash(key);
  if (read.id <= 0 || read.tail.empty()) return w.JSONError("Forbidden");
  return deliver(w, std::to_string(read.id), read.tail);
}

}  // namespace

Status PubPreview(web::Web& w) { return Deliver(w, web::Preview); }
Status PubDownload(web::Web& w) { return Deliver(w, web::Download); }
Status PubOpenFile(web::Web& w) { return Deliver(w, web::OpenFile); }

Status Mod::Init(web::WebHandler& router) {
  router.Prefix("form", FormPage, {web::Get});
  router.Prefix("ticket", TicketPageHandler, {web::Get});
  router.Handlers(
      {
          {"ticket", PubTicketApi},
          {"answer", PubAnswerApi},
          {"history", PubHistoryApi},
      },
      "pub", {web::Post, web::Json});
  // Memory only and never blocking: answered on the I/O thread, without an access line.
  router.Handler("pub/check", PubCheckApi, {web::Post, web::Json, web::LogOff, web::Immediate});
  router.Prefix("pub/preview", PubPreview, {web::Get});
  router.Prefix("pub/download", PubDownload, {web::Get});
  router.Prefix("pub/openfile", PubOpenFile, {web::Get});
  return {};
}

}  // namespace velmora::form

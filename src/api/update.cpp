// Saving and deleting rows: routes "api/dbupdate" and "api/dbdelete", and the uploaded files of a
// multipart request.
#include "api/accounts.h"
#include "api/api.h"
#include "api/data.h"
#include "api/request.h"
#include "core/format.h"
#include "core/json.h"
#include "db/base.h"
#include "web/multipart.h"
#include "ws/user.h"
#include "ws/ws.h"

namespace velmora::api {

using json = nlohmann::ordered_json;

// Saves and deletes table rows for the client. The two routes bind the request and hand over to
// DbUpdate and DBDelete, which check for rights level 3, bring the row IDs into canonical form,
// ask the accounts guard, and only then open the database. After a successful change they call
// DropCachedAccounts. UploadFiles supplies the files when an update arrives as a multipart
// request.
void from_json(const json& j, UpdateReq& r) {
  core::ReadKey(j, "table", r.Table);
  core::ReadKey(j, "id", r.ID);
  json values = detail::Raw(j, "values");
  if (!values.is_null()) {
    // Absent or null values leave r.Values alone; an array, text or number is refused here, so
    // DbUpdateApi can erase and pass on keys of an object.
    if (!values.is_object()) throw json::type_error::create(302, "values is not an object", &j);
    r.Values = std::move(values);
  }
}

void from_json(const json& j, DeleteReq& r) {
  core::ReadKey(j, "table", r.Table);
  core::ReadKey(j, "id", r.ID);
  core::ReadKey(j, "list", r.List);
}

// Groups the files by the name of their form part, so several files sent under one name stay
// together in the order of the form.
Result<Uploads> UploadFiles(const web::Web& w) {
  auto boundary = web::MultipartBoundary(w.Req.Header("Content-Type"));
  if (!boundary) return std::unexpected(boundary.error());
  // The parts are views into the body; the files of a body spooled to disk stay there.
  auto form = web::ParseMultipart(w.Req, *boundary);
  if (!form) return std::unexpected(form.error());
  auto body = w.Req.BodyBytes();
  if (!body) return std::unexpected(body.error());
  Uploads out;
  for (const web::MultipartPart* part : form->Files()) {
    db::FileUpload file;
    file.Name = *part->filename;
    file.Size = static_cast<std::int64_t>(part->data.size());
    file.Mime = part->content_type;
    if (w.Req.BodyFile) {
      // The part's data points into the body, so the pointer difference is the file's offset: a
      // part starting 200 bytes in becomes Slice(200, size). This needs BodyBytes to return the
      // same buffer that ParseMultipart cut up.
      file.Source = w.Req.BodyFile->Slice(part->data.data() - body->data(), file.Size);
    } else {
      file.Bytes = std::string(part->data);
    }
    out[part->name].push_back(std::move(file));
  }
  return out;
}

Result<std::string> DbUpdate(web::Web& w, std::string_view table_name, std::string_view row_id,
                             json values) {
  if (auto st = ws::Access(w.User, table_name, 3); !st) return std::unexpected(st.error());
  auto canonical = RowID(row_id);
  if (!canonical) return std::unexpected(canonical.error());
  // The guard and the write both use the canonical form, so they judge the same row.
  const std::string& id = *canonical;
  // The administrators' group always has every right: its row is left as it is.
  if (!detail::ProtectAccounts(w, table_name, id, values)) return id;
  db::UpdateOptions opts;
  if (w.Req.Header("Content-Type").find("multipart/form-data") != std::string_view::npos) {
    auto files = UploadFiles(w);
    if (!files) return std::unexpected(files.error());
    opts.Files = std::move(*files);
  }
  bool is_new = id.empty() || id == "0";
  // A user tied to a branch cannot place a row in another one: with Branch 5, a sent branch of 7
  // is overwritten by 5, and a new row gets 5 even if none was sent. An update that does not
  // mention the branch adds nothing.
  if (w.User->Branch != 0 && (is_new || values.contains("branch"))) {
    const db::Table* table = db::GetBase().Schema(table_name);
    if (!table) return Fail(core::Sprintf(w.Lng("erequest"), table_name));
    if (table->GetField("branch")) values["branch"] = w.User->Branch;
  }
  auto db = Database(w);
  if (!db) return std::unexpected(db.error());
  auto saved = db::Update(**db, table_name, id, values, opts);
  // Uses the ID returned by the update, since the requested one is empty or "0" for a new row.
  if (saved) detail::DropCachedAccounts(w, table_name, *saved);
  return saved;
}

Status DBDelete(web::Web& w, std::string_view table, std::string_view row_id,
                const std::vector<std::string>& row_list) {
  if (auto st = ws::Access(w.User, table, 3); !st) return st;
  auto id = RowID(row_id);
  if (!id) return std::unexpected(id.error());
  std::vector<std::string> list = RowIDs(row_list);
  if (auto st = detail::ProtectAccountsFromDelete(w, table, *id, list); !st) return st;
  auto db = Database(w);
  if (!db) return std::unexpected(db.error());
  Status done;
  // A single ID takes precedence and the list is then ignored. With neither, done keeps its
  // default, which is success, and nothing is deleted.
  if (!id->empty()) {
    done = db::DeleteRow(**db, table, *id);
  } else if (!list.empty()) {
    done = db::DeleteRows(**db, table, list);
  }
  if (done) detail::DropCachedAccounts(w, table, *id);
  return done;
}

Status DbUpdateApi(web::Web& w) {
  UpdateReq req;
  if (auto st = w.Bind(req); !st) return st;
  // Password hashes are written only by the accounts' own routes, which check who may change
  // whose password; through here anybody with the change right could set the creator's.
  req.Values.erase("passhash");
  auto id = DbUpdate(w, req.Table, req.ID, std::move(req.Values));
  if (!id) return w.JSONError(id.error());
  return w.JSON({{"id", *id}});
}

Status DbDeleteApi(web::Web& w) {
  DeleteReq req;
  if (auto st = w.Bind(req); !st) return st;
  if (auto st = DBDelete(w, req.Table, req.ID, req.List); !st) return w.JSONError(st.error());
  return w.JSON(json::object());
}

}  // namespace velmora::api

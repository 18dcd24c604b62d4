// The routes of the generic data API.
#include "api/api.h"
#include "api/data.h"

#include "web/deliver.h"

namespace velmora::api {

namespace {

// The file routes of signed-in users: the storage id in the query or form value "id".
template <Status (*Deliver)(web::Web&, std::string_view, std::string_view)>
Status FileRoute(web::Web& w) {
  std::string id = w.FormValue("id");
  if (id.empty()) return w.JSONError("no preview id");
  return Deliver(w, id, "");
}

}  // namespace

Status Mod::Init(web::WebHandler& router) {
  router.Handlers(
      {
          {"app", AppApi},
          {"dbtable", DbTableApi},
          {"grids", GridsApi},
          {"savegrid", SaveGridApi},
          {"getstate", GetStateApi},
          {"setstate", SetStateApi},
          {"dbform", DbFormApi},
          {"dbrow", DbRowApi},
          {"dbselect", DbSelectApi},
          {"dbupdate", DbUpdateApi},
          {"dbdelete", DbDeleteApi},
      },
      "api", {web::Post, web::Auth, web::Json});
  router.Handler("api/dwnlist", DwnListApi, {web::Get, web::Auth});
  router.Handler("api/download", FileRoute<web::Download>, {web::Get, web::Auth});
  router.Handler("api/openfile", FileRoute<web::OpenFile>, {web::Get, web::Auth});
  router.Handler("api/preview", FileRoute<web::Preview>, {web::Get, web::Auth});
  return {};
}

}  // namespace velmora::api

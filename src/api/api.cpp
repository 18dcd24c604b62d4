// The routes of the generic data API.
#include "api/api.h"

namespace velmora::api {

namespace {

// A route whose screen is not served yet.
Status NotYet(web::Web&) { return std::unexpected(ErrNotFound()); }

}  // namespace

Status Mod::Init(web::WebHandler& router) {
  router.Handlers(
      {
          {"app", AppApi},
          {"dbtable", NotYet},
          {"grids", GridsApi},
          {"savegrid", SaveGridApi},
          {"getstate", GetStateApi},
          {"setstate", SetStateApi},
          {"dbform", NotYet},
          {"dbrow", NotYet},
          {"dbselect", NotYet},
          {"dbupdate", NotYet},
          {"dbdelete", NotYet},
      },
      "api", {web::Post, web::Auth, web::Json});
  for (const char* path : {"api/dwnlist", "api/download", "api/openfile", "api/preview"})
    router.Handler(path, NotYet, {web::Get, web::Auth});
  return {};
}

}  // namespace velmora::api

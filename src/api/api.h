// The generic data API: the module that registers every route below "api/" and its handlers.
// The operations other modules call are in api/data.h.
#pragma once

#include "core/result.h"
#include "web/router.h"

namespace velmora::api {

//! Route "api/app": the filtered menu.
Status AppApi(web::Web& w);

//! Route "api/dbtable".
Status DbTableApi(web::Web& w);

//! Route "api/dbform".
Status DbFormApi(web::Web& w);
//! Route "api/dbrow".
Status DbRowApi(web::Web& w);
//! Route "api/dbselect": a page of rows by their display text for the link picker.
Status DbSelectApi(web::Web& w);

//! Route "api/dbupdate".
Status DbUpdateApi(web::Web& w);
//! Route "api/dbdelete".
Status DbDeleteApi(web::Web& w);

//! Route "api/dwnlist": every row of a table as the user lists it, as a workbook download.
Status DwnListApi(web::Web& w);

//! Route "api/grids": the user's column sets of a table and the columns to choose from.
Status GridsApi(web::Web& w);
//! Route "api/savegrid": stores the user's column sets and the active one.
Status SaveGridApi(web::Web& w);
//! Route "api/getstate": stored values of the user's state.
Status GetStateApi(web::Web& w);
//! Route "api/setstate": stores a value in the user's state.
Status SetStateApi(web::Web& w);

//! The module of the generic data API.
class Mod : public web::Module {
 public:
  //! Registers the POST routes below "api/" and the four GET routes.
  Status Init(web::WebHandler& router) override;
};

}  // namespace velmora::api

// A workspace whose users call the API through the router with real sessions.
#pragma once

#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/db.h"
#include "support/tempdir.h"
#include "web/router.h"
#include "web_testing.h"
#include "ws/ws.h"

namespace velmora::api::testing {

//! Workspace 1 with the administrator "boss" and the API routes; every user's password is
//! "secret1". Users of other groups are added with AddUser.
class ApiTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  //! Adds a group with the rights text (when it does not exist) and a user in it; gives its id.
  std::int64_t AddUser(const std::string& login, std::int64_t group, const std::string& rights,
                       std::int64_t branch = 0);
  //! Runs SQL on the workspace database; fails the test on an error.
  void Exec(const std::string& sql, const db::Args& args = {});
  //! POSTs the JSON body to the route as the user and gives the parsed reply.
  nlohmann::ordered_json Call(const std::string& route, const nlohmann::ordered_json& body,
                              const std::string& login = "boss");
  //! Sends a request as the user (its session cookie added) and gives the response.
  web::Response Send(web::Request req, const std::string& login = "boss");
  //! The session cookie of the user ("auth=...").
  std::string Cookie(const std::string& login);

  velmora::testing::TempDir dir_;
  ws::WS* ws_ = nullptr;
  db::DB* db_ = nullptr;
  std::string hash_;
  web::WebHandler router_;
  std::map<std::string, std::string> cookies_;
};

}  // namespace velmora::api::testing

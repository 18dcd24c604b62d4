// The ticket tests' workspace with the public pages and routes, called as a customer would:
// without a session, from a client address.
#pragma once

#include <string>

#include "form/form.h"
#include "tickets/postlimit.h"
#include "tickets_testing.h"

namespace velmora::form::testing {

using json = nlohmann::ordered_json;

class PublicTest : public tickets::testing::TicketsTest {
 protected:
  void SetUp() override {
    TicketsTest::SetUp();
    static Mod mod;
    ASSERT_TRUE(mod.Init(router_));
    tickets::ResetPostLimit();
    tickets::SetPostLimit(-1);
  }
  void TearDown() override {
    tickets::ResetPostLimit();
    tickets::SetPostLimit(-1);
    TicketsTest::TearDown();
  }

  //! A request without a session from the address.
  web::Response Anon(web::Request req) {
    web::Response res;
    router_.ServeHTTP(req, res);
    return res;
  }
  web::Response Get(const std::string& target) {
    return Anon(web::testing::MakeRequest("GET", target));
  }
  //! POSTs the JSON body to the route as a customer at the address; gives the parsed reply.
  json Pub(const std::string& route, const json& body,
           const std::string& address = "10.0.0.5:5000") {
    web::Response res = Anon(web::testing::MakeRequest(
        "POST", "/" + route, {{"Content-Type", "application/json"}}, body.dump(), address));
    EXPECT_EQ(res.status, 200) << route << ": " << res.Body();
    try {
      return json::parse(res.Body());
    } catch (const std::exception&) {
      ADD_FAILURE() << route << " did not answer JSON: " << res.Body();
      return {};
    }
  }
  //! A multipart POST: the body as "json" and each file under "attach".
  json PubFiles(const std::string& route, const json& body,
                const std::vector<std::pair<std::string, std::string>>& files,
                const std::string& address = "10.0.0.5:5000") {
    const std::string b = "FoRmBoUnDaRy";
    std::string data = "--" + b + "\r\nContent-Disposition: form-data; name=\"json\"\r\n\r\n" +
                       body.dump() + "\r\n";
    for (const auto& [name, bytes] : files)
      data += "--" + b + "\r\nContent-Disposition: form-data; name=\"attach\"; filename=\"" + name +
              "\"\r\nContent-Type: text/plain\r\n\r\n" + bytes + "\r\n";
    data += "--" + b + "--\r\n";
    web::Response res = Anon(web::testing::MakeRequest(
        "POST", "/" + route, {{"Content-Type", "multipart/form-data; boundary=" + b}}, data,
        address));
    EXPECT_EQ(res.status, 200) << res.Body();
    return json::parse(res.Body(), nullptr, false);
  }
  //! A submission of the form "help"; gives the reply.
  json Post(const std::string& text, const std::string& address = "10.0.0.5:5000",
            json values = json::object()) {
    values["text"] = text;
    values["source"] = "help";
    return Pub("tickets/post", {{"table", ""}, {"id", ""}, {"values", values}}, address);
  }
};

}  // namespace velmora::form::testing

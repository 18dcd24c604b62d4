// A working folder with the configuration and logs the bot registry needs, and the fake Bot API.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/app.h"
#include "core/file.h"
#include "core/log.h"
#include "fake_botapi.h"
#include "support/tempdir.h"
#include "telegram/telegram.h"

namespace velmora::telegram::testing {

// Runs one fake Bot API for the whole suite and gives each test a clean start against it. SetUp
// clears the bot state, points the core at the test's own folder, installs a configuration that
// sends Bot API calls to the fake, and opens the log before the test can write to it. TearDown
// clears the state and closes the log.
class TelegramTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fake_ = new FakeBotApi(); }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
  }
  void SetUp() override {
    ResetForTests();
    core::SetAppDir(dir_.Path());
    Configure("help.example.com");
    ASSERT_TRUE(core::CreateDir(dir_ / "log").has_value());
    ASSERT_TRUE(core::LogInit(false).has_value());
    fake_->Control("reset");
  }
  void TearDown() override {
    ResetForTests();
    Bot::SetTimeoutsForTests({}, {});
    core::LogClose();
  }
  void Configure(const std::string& host, const std::string& salt = "123456789abcdefg") {
    core::Config cfg;
    cfg.host = host;
    cfg.jwt = "123456789abc";
    cfg.salt = salt;
    cfg.tgapi = fake_->URL();
    core::SetConfig(cfg);
  }
  //! The error log so far.
  std::string ErrorLog() { return velmora::testing::ReadText(dir_ / "log" / "error.log"); }

  velmora::testing::TempDir dir_;
  // Static, since gtest builds a new fixture object for each test while the server has to outlive
  // them.
  static inline FakeBotApi* fake_ = nullptr;
};

}  // namespace velmora::telegram::testing

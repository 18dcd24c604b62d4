// Memory copies of small tables and the settings store of an open database.
#include <gtest/gtest.h>

#include "db/db.h"
#include "support/tempdir.h"

namespace velmora::db {
namespace {

class MemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(InitBase().has_value());
    ASSERT_TRUE(DB::Create("sqlite", dir_ / "app.db", dir_ / "storage").has_value());
    auto db = DB::Open("sqlite", dir_ / "app.db", dir_ / "storage");
    ASSERT_TRUE(db.has_value()) << db.error().Message();
    db_ = std::move(*db);
  }

  testing::TempDir dir_;
  std::unique_ptr<DB> db_;
};

TEST_F(MemoryTest, LoadedOnOpen) {
  EXPECT_EQ(db_->GetMemory("colors", "1", "light"), "FAC7C7");
  EXPECT_EQ(db_->GetMemory("colors", "11", "dark"), "26252D");
  EXPECT_EQ(db_->GetMemory("colors", "1", "id"), "1");
  // colors has no name field; unknown ids, columns and tables give empty texts.
  EXPECT_EQ(db_->GetMemName("colors", "1"), "");
  EXPECT_EQ(db_->GetMemory("colors", "12", "light"), "");
  EXPECT_EQ(db_->GetMemory("colors", "1", "nosuch"), "");
  EXPECT_EQ(db_->GetMemory("users", "1", "login"), "");
  EXPECT_EQ(db_->GetMemName("settings", "1"), "version");
  EXPECT_EQ(db_->GetMemory("settings", "1", "value"), "12");

  ASSERT_NE(db_->MemoryTable("colors"), nullptr);
  EXPECT_EQ(db_->MemoryTable("colors")->Name, "colors");
  EXPECT_NE(db_->MemoryTable("settings"), nullptr);
  EXPECT_EQ(db_->MemoryTable("users"), nullptr);
  EXPECT_EQ(db_->MemoryTable("nosuch"), nullptr);
}

TEST_F(MemoryTest, ReloadAfterChanges) {
  const Table& colors = *db_->TableSchema("colors");
  ASSERT_TRUE(db_->Exec("DELETE FROM colors WHERE id=1").has_value());
  ASSERT_TRUE(db_->Exec("UPDATE colors SET light=? WHERE id=2", {"ABCDEF"}).has_value());
  // Other statements do not refresh the copy.
  EXPECT_EQ(db_->GetMemory("colors", "1", "light"), "FAC7C7");
  ASSERT_TRUE(db_->InMemory(colors).has_value());
  EXPECT_EQ(db_->GetMemory("colors", "1", "light"), "");
  EXPECT_EQ(db_->GetMemory("colors", "2", "light"), "ABCDEF");

  // Inside a transaction the copy sees the transaction's own rows.
  {
    auto tx = db_->Begin();
    ASSERT_TRUE(tx.has_value());
    auto added = tx->Exec("INSERT INTO colors (light, dark) VALUES (?, ?)", {"000000", "FFFFFF"});
    ASSERT_TRUE(added.has_value());
    EXPECT_EQ(added->LastID, 12);
    EXPECT_EQ(tx->LastInsertId(), 12);
    ASSERT_TRUE(db_->InMemory(colors, &*tx).has_value());
    EXPECT_EQ(db_->GetMemory("colors", "12", "dark"), "FFFFFF");
    ASSERT_TRUE(tx->Commit().has_value());
  }
  // A table that is not a memory table is left alone.
  ASSERT_TRUE(db_->InMemory(*db_->TableSchema("users")).has_value());
  EXPECT_EQ(db_->MemoryTable("users"), nullptr);
}

TEST_F(MemoryTest, Settings) {
  EXPECT_EQ(db_->SettingInt("version"), 12);
  EXPECT_EQ(db_->Setting("version"), "12");
  EXPECT_EQ(db_->SettingInt("missing"), 0);
  EXPECT_EQ(db_->Setting("missing"), "");

  auto count = [&](const char* name) {
    return db_->QueryInt("SELECT count(*) FROM settings WHERE name=?", {name}).value();
  };
  ASSERT_TRUE(db_->SetSetting("theme", "dark").has_value());
  EXPECT_EQ(count("theme"), 1);
  ASSERT_TRUE(db_->SetSetting("theme", "light").has_value());
  EXPECT_EQ(count("theme"), 1);
  EXPECT_EQ(db_->Setting("theme"), "light");
  EXPECT_EQ(db_->Setting("version"), "12");
  EXPECT_EQ(db_->QueryInt("SELECT count(*) FROM settings").value(), 2);

  // Values are bound, never pasted into the statement.
  const std::string hostile = "x'); DROP TABLE users; --";
  ASSERT_TRUE(db_->SetSetting(hostile, hostile).has_value());
  EXPECT_EQ(db_->Setting(hostile), hostile);
  EXPECT_TRUE(db_->IsExistTable("users").value());

  const std::vector<std::pair<std::string, std::int64_t>> numbers = {
      {"42", 42},
      {"-3", -3},
      {"+7", 7},
      {"4x", 0},
      {"", 0},
      {" 5", 0},
      {"+-5", 0},
      {"99999999999999999999", 0},
      {"9007199254740993", 9007199254740993}};
  for (const auto& [text, value] : numbers) {
    ASSERT_TRUE(db_->SetSetting("n", text).has_value());
    EXPECT_EQ(db_->SettingInt("n"), value) << text;
  }

  // In the caller's transaction the setting is rolled back with it.
  {
    auto tx = db_->Begin();
    ASSERT_TRUE(tx.has_value());
    ASSERT_TRUE(db_->SetSetting("temp", "1", &*tx).has_value());
    EXPECT_EQ(tx->QueryText("select value from settings where name = ?", {"temp"}).value(), "1");
  }
  EXPECT_EQ(db_->Setting("temp"), "");
  // Settings are read from the database, not from the memory copy.
  EXPECT_EQ(db_->GetMemory("settings", "2", "name"), "");
}

}  // namespace
}  // namespace velmora::db

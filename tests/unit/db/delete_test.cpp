// Deleting rows (refused while linked), their attached files, and the file record operations.
#include "rows_testing.h"

namespace velmora::db::testing {
namespace {

using Json = nlohmann::ordered_json;

// The bytes of a stored file as they are delivered: read from its file.
std::string Content(const FileUpload& f) {
  // A record with a Source is read whole through it, otherwise its Bytes are used. A failed read
  // turns into the text "<read error>", so a comparison fails visibly.
  return f.Source ? f.Source.ReadAll().value_or("<read error>") : f.Bytes;
}

class DeleteTest : public RowsTest {
 protected:
  void SetUp() override {
    OpenDatabase();
    SeedDesk();
  }

  // Returns the error text of a deletion that has to fail. An unexpected success is recorded
  // without stopping the test and yields an empty text. The list must hold at least one id, as the
  // failure message prints the first.
  std::string Refusal(std::string_view table, const std::vector<std::string>& ids) {
    auto done = DeleteRows(*db_, table, ids);
    EXPECT_FALSE(done.has_value()) << table << " " << ids.front();
    return done ? "" : done.error().Message();
  }

  // A topic of the seeded ticket with two packed files and one kept by itself.
  std::string TopicWithFiles(std::vector<FileStorage>& files) {
    UpdateOptions options;
    // Upload order matters because the tests index the result: files[0] is a.txt, files[1] is
    // b.txt and files[2] is big.bin. At 6000000 bytes the last one gets its own file, which
    // LoneFile locates.
    for (auto [name, bytes] :
         {std::pair{"a.txt", std::string("aaa")}, std::pair{"b.txt", std::string("bb")},
          std::pair{"big.bin", std::string(6000000, 'q')}}) {
      options.Files["files"].push_back(
          {name, static_cast<std::int64_t>(bytes.size()), "application/octet-stream", bytes});
    }
    // The empty id makes Update insert a new topic and return its id, so two calls give two
    // separate topics.
    auto id =
        Update(*db_, "topics", "", {{"ticket", std::to_string(ticket_)}, {"text", "t"}}, options);
    EXPECT_TRUE(id.has_value()) << id.error().Message();
    files = GetFiles(*db_, "topics", "files", id.value_or("")).value_or(std::vector<FileStorage>{});
    EXPECT_EQ(files.size(), 3u);
    return id.value_or("");
  }
};

TEST_F(DeleteTest, LinkedRowsAreRefused) {
  const std::string user = std::to_string(user_), ticket = std::to_string(ticket_),
                    topic = std::to_string(topic_), role = std::to_string(role_);
  // Three more users share the seeded role: one will be held by a ticket's lockid, one by a
  // topic's userid, and one by nothing. With the seeded user that makes four.
  std::int64_t locker = Exec("INSERT INTO users (login, role) VALUES ('locker', ?)", {role_});
  std::int64_t writer = Exec("INSERT INTO users (login, role) VALUES ('writer', ?)", {role_});
  std::int64_t free = Exec("INSERT INTO users (login, role) VALUES ('free', ?)", {role_});
  std::int64_t other = Exec("INSERT INTO tickets (title, lockid) VALUES ('Второй', ?)", {locker});
  Exec("UPDATE topics SET userid = ? WHERE id = ?", {writer, topic_});
  // The parameters are generic because the ids come both as text and as integers.
  auto elink = [](auto id, const char* table, auto by) {
    return core::GetPars("elink", id, table, by);
  };
  // Pins the wording and the argument order once with literal values; the checks below can then
  // build their expected text with the same helper.
  EXPECT_EQ(elink("5", "users", "7"),
            "Нельзя удалить запись [id:5]: на неё ссылается таблица users (запись [id:7])");

  EXPECT_EQ(Refusal("users", {user}), elink(user, "tickets", ticket));
  EXPECT_EQ(Refusal("users", {std::to_string(locker)}), elink(locker, "tickets", other));
  EXPECT_EQ(Refusal("users", {std::to_string(writer)}), elink(writer, "topics", topic));
  // Four users hold this role, yet the message names a single row, the seeded user.
  EXPECT_EQ(Refusal("roles", {role}), elink(role, "users", user));
  EXPECT_EQ(Refusal("tickets", {ticket}), elink(ticket, "topics", topic));
  // One linked id refuses the whole list.
  EXPECT_EQ(Refusal("users", {std::to_string(free), std::to_string(writer)}),
            elink(writer, "topics", topic));
  // The free user came first in the refused list and had no links of its own, so a count of 4
  // shows that nothing was deleted before the refusal.
  EXPECT_EQ(Count("users"), 4);

  ASSERT_TRUE(DeleteRow(*db_, "users", std::to_string(free)).has_value());
  EXPECT_EQ(Count("users"), 3);
  // Once the links are gone the rows go, several at once.
  Exec("DELETE FROM topics");
  // The second ticket held locker through lockid, and the deleted topic held writer, so both users
  // are now free. The seeded user is still held by the first ticket.
  Exec("DELETE FROM tickets WHERE id = ?", {other});
  ASSERT_TRUE(DeleteRows(*db_, "users", {std::to_string(locker), std::to_string(writer)}));
  EXPECT_EQ(Count("users"), 1);
  // This ticket still refers to the seeded user. Links from a row to others do not block its
  // deletion; links to it do.
  ASSERT_TRUE(DeleteRow(*db_, "tickets", ticket).has_value());
  EXPECT_EQ(Count("tickets"), 0);
}

TEST_F(DeleteTest, UnknownTablesAndIds) {
  auto unknown = DeleteRow(*db_, "nosuch", "1");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().Message(), "Ошибка в запросе [nosuch]");
  // Ids that name no row delete nothing; neither does text that looks like SQL.
  ASSERT_TRUE(DeleteRow(*db_, "topics", "999").has_value());
  ASSERT_TRUE(DeleteRows(*db_, "topics", {"1 OR 1=1", "0) OR (1=1"}).has_value());
  // An empty list succeeds and must not become a deletion without a condition. The count below
  // covers this call and the two before it.
  ASSERT_TRUE(DeleteRows(*db_, "topics", {}).has_value());
  EXPECT_EQ(Count("topics"), 1);
}

TEST_F(DeleteTest, AttachedFilesGoWithTheirRow) {
  // Both topics get the same three files, so what remains of the second shows that the deletion
  // kept to one row.
  std::vector<FileStorage> files, others;
  std::string topic = TopicWithFiles(files);
  std::string other = TopicWithFiles(others);
  // Checked before the deletion, so that its absence afterwards proves something.
  ASSERT_TRUE(std::filesystem::exists(LoneFile(files[2].ID)));

  ASSERT_TRUE(DeleteRow(*db_, "topics", topic).has_value());
  EXPECT_EQ(Int("SELECT count(*) FROM storage WHERE iditem=?", {topic}), 0);
  EXPECT_EQ(Int("SELECT count(*) FROM storage WHERE iditem=?", {other}), 3);
  // The packed files stay in their unit and are listed; the one kept by itself is gone.
  EXPECT_EQ(
      Int("SELECT count(*) FROM delstorage WHERE idfile IN (?, ?)", {files[0].ID, files[1].ID}), 2);
  // The total equals the two packed files, so big.bin was not listed.
  EXPECT_EQ(Count("delstorage"), 2);
  EXPECT_FALSE(std::filesystem::exists(LoneFile(files[2].ID)));
  EXPECT_TRUE(std::filesystem::exists(LoneFile(others[2].ID)));
  // The packed bytes remain in the unit, but without a storage record the file can no longer be
  // fetched.
  auto gone = GetFile(*db_, std::to_string(files[0].ID), false);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().Message(), "File not found");
  auto kept = GetFile(*db_, std::to_string(others[1].ID), false);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(Content(kept->File), "bb");
}

TEST_F(DeleteTest, DeleteFileRecords) {
  std::vector<FileStorage> files;
  TopicWithFiles(files);
  {
    // DeleteFile works in the caller's transaction. The block ends it before the checks below read
    // through the database.
    auto tx = db_->Begin();
    ASSERT_TRUE(tx.has_value());
    ASSERT_TRUE(DeleteFile(*db_, *tx, std::to_string(files[1].ID)).has_value());
    ASSERT_TRUE(DeleteFile(*db_, *tx, std::to_string(files[2].ID)).has_value());
    // A missing record is reported as an error but does not spoil the transaction: the commit
    // still succeeds and keeps both earlier deletions.
    auto missing = DeleteFile(*db_, *tx, "999");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().Message(), "File not found");
    ASSERT_TRUE(tx->Commit().has_value());
  }
  // The result has two layers, query success and row present, and both are checked before the
  // double dereference. Offset 3 is the length of "aaa", size 2 the length of "bb", and the unit
  // carries the id of a.txt.
  auto row = db_->QueryRow("SELECT idfile, name, unit, offset, size, preview FROM delstorage");
  ASSERT_TRUE(row.has_value() && row->has_value());
  // b.txt was packed right after a.txt in the unit that a.txt opened.
  EXPECT_EQ(**row, (std::vector<std::string>{std::to_string(files[1].ID), "b.txt",
                                             std::to_string(files[0].ID), "3", "2", "0"}));
  EXPECT_EQ(Count("delstorage"), 1);
  EXPECT_FALSE(std::filesystem::exists(LoneFile(files[2].ID)));
  EXPECT_EQ(Count("storage"), 1);
}

TEST_F(DeleteTest, FileRecordsMarkWhatTheBrowserCanOpen) {
  struct Case {
    const char* mime;
    bool open;
  };
  for (Case c : {Case{"image/jpeg", true}, Case{"image/png", true}, Case{"text/plain", true},
                 Case{"application/pdf", true}, Case{"application/zip", false},
                 Case{"application/octet-stream", false}, Case{"", false}}) {
    EXPECT_EQ(CanOpen(c.mime), c.open) << c.mime;
  }
  // The records are inserted without any stored bytes, which is enough for GetFiles. Open is not
  // among the columns: it follows from the mime type.
  Exec(
      "INSERT INTO storage (tbl, col, iditem, name, size, mime) VALUES "
      "('topics', 'files', ?, 'a.zip', 1, 'application/zip'), "
      "('topics', 'files', ?, 'b.pdf', 2, 'application/pdf')",
      {topic_, topic_});
  auto files = GetFiles(*db_, "topics", "files", std::to_string(topic_));
  ASSERT_TRUE(files.has_value());
  ASSERT_EQ(files->size(), 2u);
  EXPECT_FALSE(files->at(0).Open);
  EXPECT_TRUE(files->at(1).Open);
  // A row without files gives an empty list, not an error.
  EXPECT_TRUE(GetFiles(*db_, "topics", "files", "999").value().empty());

  // The JSON form leaves out an empty hash and reads back to the same record.
  FileStorage f = files->at(1);
  Json j = f;
  EXPECT_EQ(j.dump(), R"({"id":2,"name":"b.pdf","size":2,"mime":"application/pdf","preview":0,)"
                      R"("open":true})");
  // The dump above had no hash, so one is set here to take that field through the round trip too.
  f.Hash = "k";
  EXPECT_EQ(Json(f).get<FileStorage>(), f);
}

TEST_F(DeleteTest, MemoryTablesForgetDeletedRows) {
  ASSERT_EQ(db_->GetMemory("colors", "2", "light"), "eeaf93");
  ASSERT_TRUE(DeleteRows(*db_, "colors", {"1", "2"}).has_value());
  EXPECT_EQ(db_->GetMemory("colors", "2", "light"), "");
  // Row 3 is still found, so the copy lost the deleted rows and was not simply emptied.
  EXPECT_EQ(db_->GetMemory("colors", "3", "light"), "fffbc4");
}

}  // namespace
}  // namespace velmora::db::testing

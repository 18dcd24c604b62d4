// Inserting and updating rows: conversions from display form, `now` fields, required fields,
// link texts, uploads with picture reduction, dropped files, and nothing left behind on failure.
#include <ctime>

#include "rows_testing.h"

namespace velmora::db::testing {
namespace {

using Json = nlohmann::ordered_json;

// The bytes of a stored file as they are delivered: read from its file.
std::string Content(const FileUpload& f) {
  // Bytes are used only when there is no Source to read from. The marker text makes a failed read
  // differ from a file that is really empty.
  return f.Source ? f.Source.ReadAll().value_or("<read error>") : f.Bytes;
}

FileUpload Upload(std::string name, std::string mime, std::string bytes) {
  FileUpload f;
  f.Name = std::move(name);
  f.Mime = std::move(mime);
  // The size is taken before the next line moves the bytes away; after the move it could no longer
  // be relied on.
  f.Size = static_cast<std::int64_t>(bytes.size());
  f.Bytes = std::move(bytes);
  return f;
}

// Tests of Update on the desk schema. Each starts from a newly seeded database with one user, one
// ticket and one topic, and the row counts they expect include those: Count("topics") of 1 after a
// refused insert means that nothing was added. Ok and Refused wrap Update for the two expected
// outcomes and return the row id or the error text.
class UpdateTest : public RowsTest {
 protected:
  void SetUp() override {
    OpenDatabase();
    SeedDesk();
  }

  std::string Ok(std::string_view table, std::string_view id, const Json& values,
                 const UpdateOptions& options = {}) {
    auto done = Update(*db_, table, id, values, options);
    EXPECT_TRUE(done.has_value()) << table << " " << id << " " << values.dump() << ": "
                                  << done.error().Message();
    return done.value_or("");
  }
  // Returns an empty text if the update went through after all, so a test that compares the
  // message fails there too.
  std::string Refused(std::string_view table, std::string_view id, const Json& values,
                      const UpdateOptions& options = {}) {
    auto done = Update(*db_, table, id, values, options);
    EXPECT_FALSE(done.has_value()) << table << " " << id << " " << values.dump();
    return done ? "" : done.error().Message();
  }
  // Counts rows of storage directly, so the check does not rest on GetFiles.
  std::int64_t Files(std::int64_t topic) {
    return Int("SELECT count(*) FROM storage WHERE tbl='topics' AND col='files' AND iditem=?",
               {topic});
  }
};

TEST_F(UpdateTest, NowFieldsTakeTheCurrentTime) {
  // The times before and after the insert bracket the stamp, since the exact second is not known
  // to the test.
  std::int64_t before = std::time(nullptr);
  std::string id = Ok("tickets", "", {{"title", "Новый"}, {"last", 0}, {"state", 0}});
  std::int64_t after = std::time(nullptr);
  std::int64_t last = Int("SELECT last FROM tickets WHERE id=?", {id});
  EXPECT_GE(last, before);
  EXPECT_LE(last, after);

  // In the first case the key is absent and the 5 already stored stays; in the second a nonzero
  // value is written as given. Neither may be replaced by the current time.
  for (const Json& keep : {Json{{"state", 1}}, Json{{"last", 5}}}) {
    Exec("UPDATE tickets SET last = 5 WHERE id = ?", {id});
    EXPECT_EQ(Ok("tickets", id, keep), id);
    EXPECT_EQ(Int("SELECT last FROM tickets WHERE id=?", {id}), 5) << keep.dump();
  }
  // Zero in each of these forms, as well as empty text and null, asks for the current time. The
  // field is set back to 5 before each one, so a stamp left by the previous case cannot pass for a
  // new one.
  for (const Json& stamp : {Json{{"last", 0}}, Json{{"last", "0"}}, Json{{"last", ""}},
                            Json{{"last", nullptr}}, Json{{"last", 0.0}}}) {
    Exec("UPDATE tickets SET last = 5 WHERE id = ?", {id});
    Ok("tickets", id, stamp);
    EXPECT_GE(Int("SELECT last FROM tickets WHERE id=?", {id}), before) << stamp.dump();
  }
}

TEST_F(UpdateTest, RequiredFieldsAndNothingToWrite) {
  const std::string ticket = std::to_string(ticket_);
  struct Case {
    Json values;
    std::string error;
  };
  // The messages name a field by its title, not its column. An id, a null for a file field or an
  // unknown name does not count as something to write, so the last three cases end in the same
  // error as an empty object.
  const std::vector<Case> cases = {
      {{{"ticket", ""}, {"text", "Текст"}}, "Запрос is empty"},
      {{{"ticket", ticket}, {"text", ""}}, "Текст is empty"},
      {{{"ticket", ticket}, {"text", nullptr}}, "Текст is empty"},
      {{{"id", "5"}}, "no values for insert/update"},
      {Json::object(), "no values for insert/update"},
      {{{"nosuch", 1}, {"files", nullptr}}, "no values for insert/update"},
  };
  for (const Case& c : cases) EXPECT_EQ(Refused("topics", "", c.values), c.error);
  UpdateOptions stray;
  // An upload under a name that is not a field does not count as content either; without this rule
  // it would create an empty topic.
  stray.Files["attachments"] = {Upload("a.txt", "text/plain", "abc")};
  EXPECT_EQ(Refused("topics", "", Json::object(), stray), "no values for insert/update");
  EXPECT_EQ(Count("topics"), 1);
  EXPECT_EQ(Refused("nosuch", "", {{"a", 1}}), "Ошибка в запросе [nosuch]");

  // Numbers pass a required field; a field without a key is not checked.
  std::string zero = Ok("topics", "", {{"ticket", 0}, {"text", 0}});
  EXPECT_EQ(Text("SELECT text FROM topics WHERE id=?", {zero}), "0");
  // The text key is left out, so the required check passes it by and the column holds an empty
  // text. The same field given as "" is refused above.
  std::string bare = Ok("topics", "", {{"ticket", ticket}});
  EXPECT_EQ(Text("SELECT text FROM topics WHERE id=?", {bare}), "");
}

TEST_F(UpdateTest, MissingRowIsNotAnUpdate) {
  auto done = Update(*db_, "tickets", "999", {{"state", 1}});
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().Message(), "Запись [id:999] не найдена");
  // The kind lets a caller tell a missing row from other failures without comparing the message.
  EXPECT_TRUE(done.error().Is(ErrorKind::NoRows));
  UpdateOptions files;
  // There are no column values here, only a file, and the row must still be looked up. Otherwise
  // the file would be stored for topic 999, which does not exist.
  files.Files["files"] = {Upload("a.txt", "text/plain", "abc")};
  EXPECT_EQ(Refused("topics", "999", Json::object(), files), "Запись [id:999] не найдена");
  EXPECT_EQ(Count("storage"), 0);
}

TEST_F(UpdateTest, LinkTexts) {
  const std::string user = std::to_string(user_);
  Exec("INSERT INTO roles (name) VALUES ('Support')");  // role 2
  // By id, by display text, and "" for none.
  Ok("users", user, {{"role", "Support"}});
  EXPECT_EQ(Int("SELECT role FROM users WHERE id=?", {user}), 2);
  // Digits are taken as an id, so "1" selects role 1 rather than a role with that name.
  Ok("users", user, {{"role", "1"}});
  EXPECT_EQ(Int("SELECT role FROM users WHERE id=?", {user}), 1);
  Ok("tickets", std::to_string(ticket_), {{"lockid", ""}, {"userid", user}});
  // The desk has a single ticket, so the query needs no condition.
  EXPECT_EQ(Int("SELECT lockid FROM tickets"), 0);
  EXPECT_EQ(Int("SELECT userid FROM tickets"), user_);
  // A text that names no row, on a field that may not create one, is refused: storing it (or 0)
  // would lose the link the user asked for without a word.
  EXPECT_EQ(Refused("users", user, {{"role", "Nobody"}, {"name", "Changed"}}),
            "Запись [id:Nobody] не найдена");
  EXPECT_EQ(Refused("users", user, {{"role", "77"}}), "Запись [id:77] не найдена");
  // The valid name that came with the bad link was not written: one refused field refuses the
  // whole update.
  EXPECT_EQ(Text("SELECT name FROM users WHERE id=?", {user}), "Анна Петрова");
  // Only the seeded role and Support are there, so "Nobody" was not created as a new role.
  EXPECT_EQ(Count("roles"), 2);
}

TEST_F(UpdateTest, UploadsAreLimitedToTheFieldSize) {
  UpdateOptions options;
  // One more than the field holds. The first five are kept in the order given and the sixth is
  // dropped without an error.
  for (int i = 1; i <= 6; ++i) {
    options.Files["files"].push_back(
        Upload("f" + std::to_string(i) + ".txt", "text/plain", "content " + std::to_string(i)));
  }
  // Beside real values an upload for an unknown field is just ignored; the storage count of 5
  // below shows that it was not stored.
  options.Files["nofield"] = {Upload("x.txt", "text/plain", "ignored")};
  std::string id =
      Ok("topics", "", {{"ticket", std::to_string(ticket_)}, {"text", "Пять"}}, options);
  auto files = GetFiles(*db_, "topics", "files", id);
  ASSERT_TRUE(files.has_value());
  ASSERT_EQ(files->size(), 5u);
  EXPECT_EQ(files->back().Name, "f5.txt");
  EXPECT_EQ(Count("storage"), 5);
  // Index 2 is the third upload, so its name and content must both carry the number 3. GetFile
  // also reports the table and row that own the file.
  auto read = GetFile(*db_, std::to_string(files->at(2).ID), false);
  ASSERT_TRUE(read.has_value()) << read.error().Message();
  EXPECT_EQ(Content(read->File), "content 3");
  EXPECT_EQ(read->File.Name, "f3.txt");
  EXPECT_EQ(read->Table, "topics");
  EXPECT_EQ(read->ID, id);

  // Files alone make a row too.
  UpdateOptions only;
  only.Files["files"] = {Upload("only.txt", "text/plain", "x")};
  // The ticket is required, but its key is absent and so not checked; the file is enough to create
  // the row.
  std::string bare = Ok("topics", "", Json::object(), only);
  EXPECT_EQ(Files(std::stoll(bare)), 1);
}

TEST_F(UpdateTest, PicturesAreReducedWithAThumbnail) {
  // The tall picture is reduced to a height of 2000 with its proportions kept: 1000 * 2000 / 3000
  // = 666.7, rounded to 667. Its thumbnail is 100 high, and 1000 * 100 / 3000 gives 33. The small
  // PNG needs no reduction and is stored byte for byte.
  const std::string jpeg = Picture(1000, 3000, ".jpg");
  const std::string png = Picture(300, 200, ".png");
  UpdateOptions options;
  options.Files["files"] = {Upload("tall.jpg", "image/jpeg", jpeg),
                            Upload("wide.png", "image/png", png)};
  std::string id =
      Ok("topics", "", {{"ticket", std::to_string(ticket_)}, {"text", "Фото"}}, options);
  auto files = GetFiles(*db_, "topics", "files", id);
  ASSERT_TRUE(files.has_value());
  ASSERT_EQ(files->size(), 2u);

  const FileStorage& tall = files->at(0);
  EXPECT_GT(tall.Preview, 0);
  auto picture = GetFile(*db_, std::to_string(tall.ID), false);
  ASSERT_TRUE(picture.has_value()) << picture.error().Message();
  // The recorded size is that of the reduced picture, not of the upload, and must agree with the
  // bytes delivered.
  EXPECT_EQ(picture->File.Size, tall.Size);
  EXPECT_EQ(static_cast<std::int64_t>(Content(picture->File).size()), tall.Size);
  EXPECT_EQ(JpegSize(Content(picture->File)), (PixelSize{667, 2000}));
  auto thumbnail = GetFile(*db_, std::to_string(tall.ID), true);
  ASSERT_TRUE(thumbnail.has_value());
  // Preview holds the size of the thumbnail in bytes, and 0 means that there is none.
  EXPECT_EQ(thumbnail->File.Size, tall.Preview);
  EXPECT_EQ(JpegSize(Content(thumbnail->File)), (PixelSize{33, 100}));

  const FileStorage& wide = files->at(1);
  EXPECT_EQ(wide.Preview, 0);
  EXPECT_EQ(wide.Size, static_cast<std::int64_t>(png.size()));
  auto kept = GetFile(*db_, std::to_string(wide.ID), false);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(Content(kept->File), png);
  // Asking for the thumbnail of a file without one is not an error; it gives a file of size 0.
  auto no_preview = GetFile(*db_, std::to_string(wide.ID), true);
  ASSERT_TRUE(no_preview.has_value());
  EXPECT_EQ(no_preview->File.Size, 0);
  EXPECT_TRUE(Content(no_preview->File).empty());
}

TEST_F(UpdateTest, FakePictureIsKeptAsItCame) {
  UpdateOptions options;
  // The type claims a JPEG, but the bytes cannot be decoded. That must not fail the update: the
  // file is stored unreduced with the type it was declared with.
  options.Files["files"] = {Upload("broken.jpg", "image/jpeg", "not a picture")};
  auto topic =
      Update(*db_, "topics", "", {{"ticket", std::to_string(ticket_)}, {"text", "x"}}, options);
  ASSERT_TRUE(topic.has_value()) << topic.error().Message();
  auto id = db_->QueryText("SELECT id FROM storage WHERE name = 'broken.jpg'");
  ASSERT_TRUE(id.has_value());
  auto stored = GetFile(*db_, *id, false);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(Content(stored->File), "not a picture");
  EXPECT_EQ(stored->File.Mime, "image/jpeg");
}

TEST_F(UpdateTest, FailedUpdateLeavesNoRowsOrLoneFiles) {
  // A file of this size is kept by itself; the file after it is refused by the database.
  ASSERT_TRUE(db_->Exec("CREATE TRIGGER refuse BEFORE INSERT ON storage WHEN NEW.name = "
                        "'refused.bin' BEGIN SELECT RAISE(ABORT, 'refused'); END")
                  .has_value());
  UpdateOptions options;
  // The order matters: big.bin must already be stored when refused.bin hits the trigger.
  // RAISE(ABORT) undoes only the failing statement, so the topic, the first storage row and the
  // file on disk are left for Update to take back.
  options.Files["files"] = {
      Upload("big.bin", "application/octet-stream", std::string(6000000, 'z')),
      Upload("refused.bin", "application/octet-stream", "refused")};
  Refused("topics", "", {{"ticket", std::to_string(ticket_)}, {"text", "Сломано"}}, options);
  EXPECT_EQ(Count("topics"), 1);
  EXPECT_EQ(Count("storage"), 0);
  // Undoing the database does not remove a file from disk, so this is checked apart. The storage
  // table was empty, so big.bin had id 1.
  EXPECT_FALSE(std::filesystem::exists(LoneFile(1)));

  // Inside a caller's transaction the failed update takes back only its own part.
  auto tx = db_->Begin();
  ASSERT_TRUE(tx.has_value());
  UpdateOptions in_tx = options;
  in_tx.Tx = &*tx;
  auto ticket = Update(*db_, "tickets", "", {{"title", "В транзакции"}}, {{}, &*tx});
  ASSERT_TRUE(ticket.has_value()) << ticket.error().Message();
  // The topic links to the ticket created just above and not yet committed, so both updates have
  // to run in the same transaction.
  auto topic = Update(*db_, "topics", "", {{"ticket", *ticket}, {"text", "x"}}, in_tx);
  EXPECT_FALSE(topic.has_value());
  // The commit still succeeds after the failure inside. The new ticket stays, making two with the
  // seeded one, while the topic and its files are gone.
  ASSERT_TRUE(tx->Commit().has_value());
  EXPECT_EQ(Count("tickets"), 2);
  EXPECT_EQ(Count("topics"), 1);
  EXPECT_EQ(Count("storage"), 0);
  EXPECT_FALSE(std::filesystem::exists(LoneFile(1)));

  // A caller's transaction that is rolled back takes every update in it along.
  auto undone = db_->Begin();
  ASSERT_TRUE(undone.has_value());
  ASSERT_TRUE(Update(*db_, "tickets", "", {{"title", "Отменено"}}, {{}, &*undone}).has_value());
  ASSERT_TRUE(undone->Rollback().has_value());
  EXPECT_EQ(Count("tickets"), 2);

  // Without a savepoint of its own, a failed update's row stays in the caller's transaction
  // (the caller rolls back on any failure), and its lone file's bytes go at once.
  auto whole = db_->Begin();
  ASSERT_TRUE(whole.has_value());
  UpdateOptions bare = options;
  bare.Tx = &*whole;
  // The ticket below is written with the same setting: the third initializer of its options is
  // Savepoint.
  bare.Savepoint = false;
  auto other = Update(*db_, "tickets", "", {{"title", "Без точки"}}, {{}, &*whole, false});
  ASSERT_TRUE(other.has_value()) << other.error().Message();
  EXPECT_FALSE(Update(*db_, "topics", "", {{"ticket", *other}, {"text", "x"}}, bare).has_value());
  // Read through the transaction, which sees its own uncommitted rows: the seeded topic and the
  // one left by the failed update.
  EXPECT_EQ(whole->QueryInt("SELECT count(*) FROM topics").value(), 2);
  // The row of big.bin is still there, and its id leads to the file on disk. The bytes are already
  // removed, so committing now would keep a row without content; the caller has to roll back.
  auto kept = whole->QueryInt("SELECT id FROM storage");
  ASSERT_TRUE(kept.has_value()) << kept.error().Message();
  EXPECT_FALSE(std::filesystem::exists(LoneFile(*kept)));
  ASSERT_TRUE(whole->Rollback().has_value());
  EXPECT_EQ(Count("tickets"), 2);
  EXPECT_EQ(Count("topics"), 1);
  EXPECT_EQ(Count("storage"), 0);
}

TEST_F(UpdateTest, FilesWithAnEmptyNameAreDropped) {
  UpdateOptions options;
  // The two short files and the 6000000-byte one are stored in different ways, the last as a file
  // of its own, so both ways of dropping a file are covered.
  options.Files["files"] = {
      Upload("a.txt", "text/plain", "aaa"), Upload("b.txt", "text/plain", "bbb"),
      Upload("big.bin", "application/octet-stream", std::string(6000000, 'y'))};
  std::string id =
      Ok("topics", "", {{"ticket", std::to_string(ticket_)}, {"text", "Три"}}, options);
  auto files = GetFiles(*db_, "topics", "files", id).value();
  ASSERT_EQ(files.size(), 3u);
  // GetFiles lists the files in upload order, which ties these three ids to a.txt, b.txt and
  // big.bin.
  const std::int64_t packed = files[0].ID, kept = files[1].ID, lone = files[2].ID;
  ASSERT_TRUE(std::filesystem::exists(LoneFile(lone)));

  // Files of another row cannot be dropped through this one.
  std::string other = Ok("topics", "", {{"ticket", std::to_string(ticket_)}, {"text", "Другой"}});
  // The id is real but belongs to the first topic. Update must check the owner as well as the id,
  // or one row could drop the files of another.
  Json foreign = {{"files", Json::array({{{"id", packed}, {"name", ""}}})}};
  EXPECT_EQ(Refused("topics", other, foreign), "File not found");
  EXPECT_EQ(Files(std::stoll(id)), 3);

  // A value that is not a list of records is ignored.
  Ok("topics", id, {{"text", "Три"}, {"files", "not a list"}});
  EXPECT_EQ(Files(std::stoll(id)), 3);

  // A record with an empty name drops its file, and one that still has a name leaves it in place.
  // This list alone is enough for an update, with no other field present.
  Json drop = {{"files", Json::array({{{"id", packed}, {"name", ""}},
                                      {{"id", kept}, {"name", "b.txt"}},
                                      {{"id", lone}, {"name", ""}}})}};
  Ok("topics", id, drop);
  auto left = GetFiles(*db_, "topics", "files", id).value();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].ID, kept);
  // The packed file is listed as deleted; the file kept by itself is gone.
  EXPECT_EQ(
      Int("SELECT count(*) FROM delstorage WHERE idfile=? AND name='a.txt' AND size=3", {packed}),
      1);
  // Only a.txt is listed, so the file kept by itself leaves no record here; its removal from disk
  // is the check that follows.
  EXPECT_EQ(Count("delstorage"), 1);
  EXPECT_FALSE(std::filesystem::exists(LoneFile(lone)));
}

// Conversions need more kinds of fields than the desk has, so this fixture opens the types schema.
// The one group gets id 1, which the link cases rely on.
class TypedUpdateTest : public RowsTest {
 protected:
  void SetUp() override {
    OpenDatabase(kTypesSchema);
    Exec("INSERT INTO groups (name) VALUES ('Alpha')");
  }

  // Inserts an item with one more field.
  std::string Ok(const char* field, const Json& value) {
    // The name is required, so it is filled in to let each case vary a single other field.
    Json values = {{"name", "item"}};
    values[field] = value;
    auto done = Update(*db_, "items", "", values);
    EXPECT_TRUE(done.has_value()) << values.dump() << ": " << done.error().Message();
    return done.value_or("");
  }
  std::string Refused(const Json& values) {
    auto done = Update(*db_, "items", "", values);
    EXPECT_FALSE(done.has_value()) << values.dump();
    return done ? "" : done.error().Message();
  }
};

TEST_F(TypedUpdateTest, ValuesAreStoredInTheirStorageForm) {
  // An empty or "0" day is stored as the current date. The test works it out in local time and in
  // the stored form, year first, to compare with.
  const std::string today = [] {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y%m%d", &local);
    return std::string(text);
  }();
  struct Case {
    const char* field;
    Json value;
    std::string stored;
  };
  // Text is converted and numbers are taken as already stored: the price "7" becomes 700, but the
  // number 1250 stays 1250. "12,5" gives 1250 because a comma is accepted, "1.234" gives 123
  // because digits past the hundredths are cut, and "abc" gives 0. A full date is turned round,
  // while "2024" is kept as it is.
  const std::vector<Case> cases = {
      {"price", "12,5", "1250"}, {"price", "7", "700"},
      {"price", "1.234", "123"}, {"price", "abc", "0"},
      {"price", 1250, "1250"},   {"day", "15.03.2024", "20240315"},
      {"day", "2024", "2024"},   {"day", "0", today},
      {"day", "", today},        {"qty", nullptr, "0"},
      {"note", nullptr, ""},     {"active", true, "1"},
      {"weight", 2.5, "2.5"},    {"grp", "", "0"},
      {"grp", "0", "0"},         {"grp", "Alpha", "1"},
      {"grp", 1, "1"},           {"seen", 5, "5"},
      {"qty", "12", "12"},       {"note", "it's \"x\"; --", "it's \"x\"; --"},
  };
  for (const Case& c : cases) {
    std::string id = Ok(c.field, c.value);
    // A column name cannot be bound as a parameter, so it is joined into the query; it comes from
    // the case table above. The id is bound.
    EXPECT_EQ(Text(std::string("SELECT ") + c.field + " FROM items WHERE id=?", {id}), c.stored)
        << c.field << " = " << c.value.dump();
  }
  // The text has the right shape but names no calendar day, so it is refused rather than moved to
  // a day in March.
  EXPECT_EQ(Refused({{"name", "x"}, {"day", "31.02.2024"}}),
            "parsing date \"31.02.2024\": expected DD.MM.YYYY");
  EXPECT_EQ(Refused({{"name", "x"}, {"qty", Json::array({1})}}), "wrong value for qty");
  EXPECT_EQ(Refused({{"name", ""}}), "Name is empty");
}

TEST_F(TypedUpdateTest, MemoryTablesAreReloaded) {
  // A link text on a field with `edit` creates the row in the memory table and reloads it.
  std::string id = Ok("place", "Новое место");
  std::string place = Text("SELECT place FROM items WHERE id=?", {id});
  // GetMemName is asked for the new id; without the reload, the copy in memory would not know the
  // row.
  EXPECT_EQ(db_->GetMemName("places", place), "Новое место");
  // An update of the memory table itself reloads it too.
  ASSERT_TRUE(Update(*db_, "places", place, {{"name", "Склад"}}).has_value());
  EXPECT_EQ(db_->GetMemName("places", place), "Склад");
  TableOptions options;
  options.Columns = {{"place"}};
  auto list = QueryTable(*db_, "items", options);
  ASSERT_TRUE(list.has_value());
  // The item itself was not touched, yet its listing shows the new name, because the item stores
  // only the id of the place.
  EXPECT_EQ(list->Rows.at(0).at(0), "Склад");
}

}  // namespace
}  // namespace velmora::db::testing

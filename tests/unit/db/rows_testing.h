// A workspace database in a temporary folder for the row tests: the built-in schema or a small
// one with every field type, and helpers to seed rows and read the storage folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <vips/vips8>

#include "core/file.h"
#include "core/lang.h"
#include "db/db.h"
#include "db/rows.h"
#include "storage/images.h"
#include "support/tempdir.h"

namespace velmora::db::testing {

// Every field type and flag the row operations read, beside the tables the layer itself needs.
inline constexpr const char* kTypesSchema = R"(
version: 1
name: types
combos:
  - {name: kinds, list: [{id: 1, title: One}, {id: 2, title: Two}, {id: 4, title: Four}]}
tables:
  - name: settings
    flags: memory
    fields:
      - {name: id, type: int}
      - {name: name, type: str, size: 64}
      - {name: value, type: str, size: 512}
  - name: places
    flags: memory
    fields:
      - {name: id, type: int}
      - {name: name, type: str, size: 32, flags: linked}
  - name: groups
    fields:
      - {name: id, type: int}
      - {name: name, type: str, size: 64, flags: linked filter}
      - {name: place, type: link, link: places, flags: linked}
  - name: tags
    fields:
      - {name: id, type: int}
      - {name: code, type: str, size: 8}
  - name: items
    fields:
      - {name: id, type: int}
      - {name: name, type: str, size: 64, flags: linked filter req, title: Name}
      - {name: qty, type: int}
      - {name: note, type: text}
      - {name: files, type: file, size: 2}
      - {name: pics, type: image}
      - {name: seen, type: utime, flags: now}
      - {name: grp, type: link, link: groups}
      - {name: place, type: link, link: places, flags: edit}
      - {name: tag, type: link, link: tags}
      - {name: active, type: bool}
      - {name: weight, type: num}
      - {name: price, type: money, size: 2}
      - {name: day, type: date, flags: now}
      - {name: kind, type: combo, link: kinds}
      - {name: bits, type: check, link: kinds}
      - {name: branch, type: int}
  - name: storage
    fields:
      - {name: id, type: int}
      - {name: tbl, type: str, size: 32}
      - {name: col, type: str, size: 32}
      - {name: iditem, type: int}
      - {name: name, type: str, size: 255}
      - {name: size, type: int}
      - {name: comment, type: str, size: 255}
      - {name: unit, type: int}
      - {name: offset, type: int}
      - {name: modtime, type: utime}
      - {name: mime, type: str, size: 32}
      - {name: preview, type: int}
      - {name: params, type: str, size: 255}
  - name: delstorage
    fields:
      - {name: id, type: int}
      - {name: idfile, type: int}
      - {name: name, type: str, size: 255}
      - {name: size, type: int}
      - {name: unit, type: int}
      - {name: offset, type: int}
      - {name: preview, type: int}
)";

// Base fixture for the row tests. A derived SetUp calls OpenDatabase first, since the helpers
// below it work through db_.
class RowsTest : public ::testing::Test {
 protected:
  // Runs once for each derived suite and not for each test. The language is loaded because tests
  // compare Russian error texts, and InitBase provides the schema used when OpenDatabase gets no
  // text.
  static void SetUpTestSuite() {
    ASSERT_TRUE(core::LangInit(core::EmbeddedTree(), "langs/russian.lng").has_value());
    ASSERT_TRUE(InitBase().has_value());
  }

  // Opens a fresh database of the built-in schema, or of the schema text when given.
  void OpenDatabase(const char* yaml = nullptr) {
    const Base* base = &GetBase();
    if (yaml != nullptr) {
      auto loaded = LoadBase(yaml);
      ASSERT_TRUE(loaded.has_value()) << loaded.error().Message();
      // The database receives the schema as a pointer, so the loaded copy moves into a member that
      // lives as long as the fixture; the local one ends with this block.
      base_ = std::make_unique<Base>(std::move(*loaded));
      base = base_.get();
    }
    // DB::Create does not make the storage folder, so it is made here.
    std::filesystem::create_directories(StorageDir());
    auto created = DB::Create("sqlite", dir_ / "app.db", StorageDir(), base);
    ASSERT_TRUE(created.has_value()) << created.error().Message();
    // Create leaves a finished file, and opening it with the same schema finds equal versions, so
    // no upgrade runs. This step also fills the memory tables.
    auto opened = DB::Open("sqlite", dir_ / "app.db", StorageDir(), base);
    ASSERT_TRUE(opened.has_value()) << opened.error().Message();
    db_ = std::move(*opened);
  }

  std::filesystem::path StorageDir() const { return dir_ / "storage"; }
  // Where a file kept by itself lies.
  std::filesystem::path LoneFile(std::int64_t id) const {
    // Files are spread over numbered folders by thousands of ids: 1 and 999 lie in folder 1, while
    // 1000 lies in folder 2.
    return StorageDir() / std::to_string(id / 1000 + 1) / std::to_string(id);
  }

  // Returns the id of the last inserted row, or 0 after a failure. The result means something
  // after an INSERT; for an UPDATE or DELETE it should be ignored.
  std::int64_t Exec(const std::string& sql, const Args& args = {}) {
    auto done = db_->Exec(sql, args);
    EXPECT_TRUE(done.has_value()) << sql << ": " << done.error().Message();
    return done ? done->LastID : 0;
  }
  // Returns -1 on failure beside the recorded error, so comparisons with ids and counts fail too.
  std::int64_t Int(const std::string& sql, const Args& args = {}) {
    auto value = db_->QueryInt(sql, args);
    EXPECT_TRUE(value.has_value()) << sql << ": " << value.error().Message();
    return value.value_or(-1);
  }
  // A failed query returns an empty text, the same as an empty value, but it has already marked
  // the test as failed.
  std::string Text(const std::string& sql, const Args& args = {}) {
    auto value = db_->QueryText(sql, args);
    EXPECT_TRUE(value.has_value()) << sql << ": " << value.error().Message();
    return value.value_or("");
  }
  // A table name cannot be bound as a parameter in SQLite, so it is joined into the statement;
  // pass fixed names.
  std::int64_t Count(const std::string& table) { return Int("SELECT count(*) FROM " + table); }

  // A role, a user of it and a ticket with one topic, as the built-in schema links them.
  void SeedDesk() {
    // Parents come first, because each id returned here is bound into the row that links to it.
    role_ = Exec("INSERT INTO roles (name, rights) VALUES ('Администраторы', '')");
    user_ =
        Exec("INSERT INTO users (login, role, name) VALUES ('admin', ?, 'Анна Петрова')", {role_});
    ticket_ = Exec("INSERT INTO tickets (title, userid) VALUES ('Не печатает', ?)", {user_});
    topic_ = Exec("INSERT INTO topics (ticket, text) VALUES (?, 'Помогите')", {ticket_});
  }

  ::velmora::testing::TempDir dir_;
  // Members are destroyed in reverse order: db_ closes first, then the schema it points to goes,
  // then the folder object. Keep this order of declaration.
  std::unique_ptr<Base> base_;
  std::unique_ptr<DB> db_;
  // These stay 0 until SeedDesk has run.
  std::int64_t role_ = 0, user_ = 0, ticket_ = 0, topic_ = 0;
};

// A noisy colour picture of the size, encoded by libvips (".jpg" or ".png").
inline std::string Picture(int width, int height, const char* suffix) {
  // libvips has to be initialised before the first image is made. EXPECT is used because ASSERT
  // cannot stand in a function that returns a value.
  EXPECT_TRUE(storage::InitImages().has_value());
  // Makes one channel of random noise around the mean. The noise is floating point, and the cast
  // clips it to 0 to 255. Noise compresses poorly, so the encoded file has a realistic size.
  auto band = [&](double mean) {
    return vips::VImage::gaussnoise(width, height, vips::VImage::option()->set("mean", mean))
        .cast(VIPS_FORMAT_UCHAR);
  };
  // Three channels with different means give a real colour picture and not a grey one. The copy
  // sets the colour space tag without changing pixels.
  vips::VImage rgb =
      band(128)
          .bandjoin({band(90), band(170)})
          .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  void* data = nullptr;
  std::size_t size = 0;
  // The suffix chooses the encoder. libvips allocates the buffer and hands it over, so the bytes
  // are copied into the string before g_free releases it.
  rgb.write_to_buffer(suffix, &data, &size);
  std::string bytes(static_cast<const char*>(data), size);
  g_free(data);
  return bytes;
}

// The comparison operator lets EXPECT_EQ take two sizes at once, and PrintTo makes a mismatch
// readable.
struct PixelSize {
  int width = 0, height = 0;
  bool operator==(const PixelSize&) const = default;
};

inline PixelSize JpegSize(const std::string& jpeg) {
  // libvips does not copy the buffer, so jpeg must outlive the image; here both last until the
  // return.
  vips::VImage image = vips::VImage::new_from_buffer(jpeg, "");
  // libvips picks the loader from the bytes themselves, so a PNG passed in by mistake fails here
  // even though its size could be read.
  EXPECT_STREQ(image.get_string("vips-loader"), "jpegload_buffer");
  return {image.width(), image.height()};
}

// GoogleTest finds this function through the namespace of PixelSize, so the two must stay
// together. A size prints as, for example, 640x480.
inline void PrintTo(const PixelSize& s, std::ostream* os) { *os << s.width << "x" << s.height; }

}  // namespace velmora::db::testing

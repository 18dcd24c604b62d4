// File deliveries: access check, headers and bytes.
#include "web/deliver.h"

#include "core/app.h"
#include "crypto/crypto.h"
#include "db/rows.h"
#include "ws/user.h"
#include "ws/ws.h"

namespace velmora::web {

namespace {

enum class Delivery { Download, Open, Preview };

// Everything shown in the browser comes from users and customers: it may be read but never run
// as a page of this site. PDF documents are left out because the browser's viewer does not run
// in a sandbox; they carry no scripts of the site either way.
constexpr std::string_view kSandbox =
    "sandbox; default-src 'none'; img-src 'self' data:; media-src 'self'; style-src "
    "'unsafe-inline'";

Result<db::StoredFile> Read(Web& w, std::string_view id, std::string_view hash, bool preview) {
  if (!w.WS) return Fail("Forbidden");
  auto db = w.WS->GetDB();
  if (!db) return std::unexpected(db.error());
  auto file = db::GetFile(**db, id, preview);
  if (!file) return std::unexpected(file.error());
  if (!hash.empty()) {
    if (!crypto::ConstantTimeEqual(hash, FileHash(w, file->ID, file->File.Name)))
      return Fail("Forbidden");
  } else {
    if (!w.User) return Fail("Forbidden");
    if (auto st = ws::Access(w.User, file->Table, 1); !st) return std::unexpected(st.error());
  }
  return file;
}

Status Deliver(Web& w, std::string_view id, std::string_view hash, Delivery kind) {
  auto file = Read(w, id, hash, kind == Delivery::Preview);
  if (!file) return w.JSONError(file.error());
  const db::FileUpload& f = file->File;
  if (kind == Delivery::Download) w.Res.Set("Content-Disposition", AttachmentDisposition(f.Name));
  w.Res.Set("Content-Type", f.Mime);
  w.Res.Set("X-Content-Type-Options", "nosniff");
  if (kind != Delivery::Download && f.Mime.find("pdf") == std::string::npos)
    w.Res.Set("Content-Security-Policy", std::string(kSandbox));
  w.Res.WriteHeader(200);
  w.Res.Write(f.Bytes);
  return {};
}

bool PlainNameChar(unsigned char c) {
  return c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '%' && c != ';';
}

}  // namespace

std::string FileHash(const Web& w, std::string_view owner_id, std::string_view name) {
  const core::Config& cfg = core::Cfg();
  std::string key = crypto::HMACSHA256(cfg.jwt, "file access\x1f" + cfg.salt);
  std::string text = std::to_string(w.WS ? w.WS->ID : 0);
  text += '\x1f';
  text += owner_id;
  text += '\x1f';
  text += name;
  return crypto::HexEncode(crypto::HMACSHA256(key, text).substr(0, 16));
}

std::string AttachmentDisposition(std::string_view name) {
  std::string plain;
  std::string encoded;
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : name) {
    // One stand-in per character: the continuation bytes of UTF-8 add none.
    if ((c & 0xC0) != 0x80) plain += PlainNameChar(c) ? static_cast<char>(c) : '_';
    bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (alnum ||
        std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 15];
    }
  }
  return "attachment; filename=\"" + plain + "\"; filename*=UTF-8''" + encoded;
}

Status Download(Web& w, std::string_view id, std::string_view hash) {
  return Deliver(w, id, hash, Delivery::Download);
}
Status OpenFile(Web& w, std::string_view id, std::string_view hash) {
  return Deliver(w, id, hash, Delivery::Open);
}
Status Preview(Web& w, std::string_view id, std::string_view hash) {
  return Deliver(w, id, hash, Delivery::Preview);
}

}  // namespace velmora::web

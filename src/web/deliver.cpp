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

// Everything delivered comes from users and customers: it may be read but never run as a page
// of this site. PDF documents keep the policy without "sandbox", because the browser's viewer
// refuses to start in a sandboxed document; the viewer runs no script of the site either way.
constexpr std::string_view kSandbox =
    "sandbox; default-src 'none'; img-src 'self' data:; media-src 'self'; style-src "
    "'unsafe-inline'";
constexpr std::string_view kPDFPolicy =
    "default-src 'none'; img-src 'self' data:; media-src 'self'; style-src 'unsafe-inline'; "
    "object-src 'self'";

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

// A stored type that can go into the header as it is: printable ASCII only.
bool HeaderSafe(std::string_view value) {
  for (unsigned char c : value)
    if (c < 0x20 || c >= 0x7F) return false;
  return !value.empty();
}

Status Deliver(Web& w, std::string_view id, std::string_view hash, Delivery kind) {
  auto file = Read(w, id, hash, kind == Delivery::Preview);
  if (!file) return w.JSONError(file.error());
  const db::FileUpload& f = file->File;
  std::string essence = MediaType(f.Mime);
  bool shown = kind != Delivery::Download && ShownInline(essence);
  if (!shown && kind != Delivery::Preview)
    w.Res.Set("Content-Disposition", AttachmentDisposition(f.Name));
  w.Res.Set("Content-Type", HeaderSafe(f.Mime) ? f.Mime : "application/octet-stream");
  w.Res.Set("X-Content-Type-Options", "nosniff");
  w.Res.Set("Content-Security-Policy",
            std::string(shown && essence == "application/pdf" ? kPDFPolicy : kSandbox));
  w.Res.WriteHeader(200);
  // The bytes are read from their file while they are sent.
  if (f.Source) {
    w.Res.SendFile(f.Source);
  } else {
    w.Res.Write(f.Bytes);
  }
  return {};
}

bool PlainNameChar(unsigned char c) {
  return c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '%' && c != ';';
}

}  // namespace

std::string MediaType(std::string_view type) {
  auto is_token = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$&-^_.+").find(c) != std::string_view::npos;
  };
  std::string out;
  std::size_t i = 0;
  while (i < type.size() && (type[i] == ' ' || type[i] == '\t')) ++i;
  bool slash = false;
  for (; i < type.size() && type[i] != ';'; ++i) {
    char c = type[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == ' ' || c == '\t') break;
    if (c == '/' && !slash && !out.empty()) {
      slash = true;
    } else if (!is_token(c)) {
      return {};
    }
    out += c;
  }
  for (; i < type.size() && type[i] != ';'; ++i)
    if (type[i] != ' ' && type[i] != '\t') return {};
  if (!slash || out.back() == '/') return {};
  return out;
}

bool ShownInline(std::string_view essence) {
  if (essence == "application/pdf" || essence == "text/plain") return true;
  if (essence.starts_with("audio/") || essence.starts_with("video/")) return true;
  // Pictures, but not SVG or any other XML picture, which may carry scripts.
  return essence.starts_with("image/") && essence.find("svg") == std::string_view::npos &&
         !essence.ends_with("+xml") && !essence.ends_with("/xml");
}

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

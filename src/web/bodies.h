// The message bodies of the listeners: request bodies that move to a file on disk when they are
// large, and replies sent from memory or read from a file in bounded chunks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/spool.h"
#include "web/beast.h"

namespace velmora::web {

//! A request body kept in memory up to a size and spooled to a file past it.
struct SpoolBody {
  struct value_type {
    std::string text;
    std::shared_ptr<core::SpoolFile> file;
    //! Where large bodies go; nullptr keeps every body in memory.
    const std::filesystem::path* dir = nullptr;
    //! Bodies larger than this are spooled.
    std::uint64_t above = 4 << 20;
    //! Why spooling failed, when it did.
    std::string error;
  };

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>& length, boost::beast::error_code& ec) {
      ec = {};
      if (length && *length > body_.above) {
        Spool(ec);
      } else if (length) {
        body_.text.reserve(static_cast<std::size_t>(*length));
      }
    }

    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, boost::beast::error_code& ec) {
      ec = {};
      std::size_t used = 0;
      for (auto b : boost::beast::buffers_range_ref(buffers)) {
        std::string_view piece(static_cast<const char*>(b.data()), b.size());
        if (!body_.file && body_.text.size() + piece.size() > body_.above) {
          Spool(ec);
          if (ec) return used;
        }
        if (body_.file) {
          if (auto st = body_.file->Append(piece); !st) return Failed(st.error().Message(), ec);
        } else {
          body_.text.append(piece);
        }
        used += piece.size();
      }
      return used;
    }

    void finish(boost::beast::error_code& ec) { ec = {}; }

   private:
    std::size_t Failed(std::string text, boost::beast::error_code& ec) {
      body_.error = std::move(text);
      ec = boost::system::errc::make_error_code(boost::system::errc::io_error);
      return 0;
    }
    void Spool(boost::beast::error_code& ec) {
      if (body_.dir == nullptr || body_.file) return;
      auto file = core::SpoolFile::Create(*body_.dir);
      if (!file) {
        Failed(file.error().Message(), ec);
        return;
      }
      body_.file = std::move(*file);
      if (auto st = body_.file->Append(body_.text); !st) {
        Failed(st.error().Message(), ec);
        return;
      }
      std::string().swap(body_.text);
    }

    value_type& body_;
  };
};

//! A reply body: bytes in memory that outlive the write, or a stretch of an open file read in
//! chunks of kChunk bytes as the socket takes them.
struct ReplyBody {
  static constexpr std::size_t kChunk = 256 << 10;

  struct value_type {
    std::string_view bytes;
    core::FileSlice file;
  };

  class writer {
   public:
    using const_buffers_type = boost::asio::const_buffer;

    template <bool isRequest, class Fields>
    writer(const boost::beast::http::header<isRequest, Fields>&, const value_type& body)
        : body_(body) {}

    void init(boost::beast::error_code& ec) { ec = {}; }

    boost::optional<std::pair<const_buffers_type, bool>> get(boost::beast::error_code& ec) {
      ec = {};
      if (!body_.file) {
        if (sent_ || body_.bytes.empty()) return boost::none;
        sent_ = true;
        return {{const_buffers_type(body_.bytes.data(), body_.bytes.size()), false}};
      }
      if (pos_ >= body_.file.length) return boost::none;
      if (!chunk_) chunk_ = std::make_unique<char[]>(kChunk);
      auto n = body_.file.ReadAt(pos_, chunk_.get(), kChunk);
      if (!n || *n == 0) {
        ec = boost::system::errc::make_error_code(boost::system::errc::io_error);
        return boost::none;
      }
      pos_ += static_cast<std::int64_t>(*n);
      return {{const_buffers_type(chunk_.get(), *n), pos_ < body_.file.length}};
    }

   private:
    const value_type& body_;
    bool sent_ = false;
    std::int64_t pos_ = 0;
    std::unique_ptr<char[]> chunk_;
  };
};

}  // namespace velmora::web

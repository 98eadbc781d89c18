#pragma once
// Beast body types of the server (included only by the server's .cpp files).
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "platform/http/multipart.h"

namespace nb::http {

namespace beast_http = boost::beast::http;
using boost::beast::error_code;

// POST, PUT and PATCH bodies of type multipart/form-data are parsed while they arrive.
inline bool takesMultipartBody(beast_http::verb method, std::string_view content_type) {
  bool form_method = method == beast_http::verb::post || method == beast_http::verb::put ||
                     method == beast_http::verb::patch;
  return form_method && multipartBoundary(content_type).has_value();
}

// A request body kept as text, except that a multipart/form-data body of a POST, PUT or PATCH
// is parsed while it arrives (file parts spooled to disk when `may_spool`, else kept in memory)
// and its text kept only while small.
struct RequestBody {
  struct value_type {
    std::string text;
    bool may_spool = true;  // set from the head, before the first body byte
    bool keep_text = true;
    uint64_t received = 0;
    std::unique_ptr<MultipartParser> multipart;
  };

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(beast_http::header<isRequest, Fields>& header, value_type& body)
        : header_(header), body_(body) {
      static_assert(isRequest, "request bodies only");
    }

    void init(const boost::optional<uint64_t>& content_length, error_code& ec) {
      ec = {};
      auto content_type = header_[beast_http::field::content_type];
      auto boundary = takesMultipartBody(header_.method(), content_type)
                          ? multipartBoundary(content_type)
                          : std::nullopt;
      if (boundary) {
        body_.multipart = std::make_unique<MultipartParser>(*boundary, body_.may_spool);
        return;
      }
      // Taking the declared length at once spares the copies of growing; its pages are only
      // filled as bytes arrive, which is what the budget of bodies kept in memory counts.
      if (content_length) body_.text.reserve(*content_length);
    }

    template <class ConstBufferSequence>
    size_t put(const ConstBufferSequence& buffers, error_code& ec) {
      ec = {};
      size_t total = 0;
      for (auto it = boost::asio::buffer_sequence_begin(buffers);
           it != boost::asio::buffer_sequence_end(buffers); ++it) {
        boost::asio::const_buffer buffer(*it);
        std::string_view bytes(static_cast<const char*>(buffer.data()), buffer.size());
        take(bytes);
        total += bytes.size();
      }
      return total;
    }

    void finish(error_code& ec) { ec = {}; }

   private:
    void take(std::string_view bytes) {
      body_.received += bytes.size();
      if (!body_.multipart) {
        body_.text.append(bytes);
        return;
      }
      body_.multipart->feed(bytes);  // a malformed body is remembered by the parser
      if (!body_.keep_text) return;
      if (body_.text.size() + bytes.size() > MultipartParser::kSpoolThreshold) {
        body_.text = std::string();
        body_.keep_text = false;
        return;
      }
      body_.text.append(bytes);
    }

    beast_http::header<true, beast_http::fields>& header_;
    value_type& body_;
  };
};

}  // namespace nb::http

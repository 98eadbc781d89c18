#pragma once
// A small fake of the remote image host's JSON API on a loopback port, for tests:
//   GET  /api/v1/buckets          the bucket list
//   POST /api/v1/upload/init      opens an upload whose presigned address is PUT /put/<id>
//   PUT  /put/<id>                takes the file's bytes; GET gives the last bytes back
//   POST /api/v1/upload/complete  answers object 42 (or the next object id)
//   POST /api/v1/upload/abort, /api/v1/objects/delete, /api/v1/objects/url
// Every API call needs "Authorization: Bearer <token>". Tests replace any path's answer with
// a canned one (a failure, a malformed body, a slow answer).
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/json.h"
#include "platform/http/request.h"
#include "platform/http/server.h"

namespace nb::testing {

class FakeImageHost {
 public:
  static constexpr const char* kToken = "image-host-token";

  struct Canned {
    int status = 200;
    std::string body;
    std::chrono::milliseconds delay{0};
  };
  struct Seen {
    std::string method;
    std::string path;
    Value body;  // the JSON body, or null
  };

  FakeImageHost();
  ~FakeImageHost();
  FakeImageHost(const FakeImageHost&) = delete;
  FakeImageHost& operator=(const FakeImageHost&) = delete;

  int port() const;
  std::string base() const;  // http://127.0.0.1:<port>

  // Replaces the answer of one path (nullopt: answer normally).
  void answer(const std::string& path, std::optional<Canned> canned);
  // Data of the normal answers.
  void setBuckets(Value list);
  void setObjectLinks(Value data);  // "data" of /api/v1/objects/url
  void setCompleteData(Value data);
  // An init that names `hash` (SHA-256, hex) is answered as an instant upload of `object_id`.
  void instantFor(const std::string& hash, const std::string& object_id);

  std::vector<Seen> calls() const;
  int count(const std::string& path) const;
  std::string putBody() const;  // the bytes of the last PUT

 private:
  void handle(http::Request& req, http::Response& res);

  mutable std::mutex mu_;
  std::map<std::string, Canned> canned_;
  Value buckets_;
  Value links_;
  Value complete_;
  std::map<std::string, std::string> instant_;  // hash -> object id
  std::vector<Seen> calls_;
  std::string put_body_;
  std::unique_ptr<http::Server> server_;
};

}  // namespace nb::testing

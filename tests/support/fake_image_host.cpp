/*
 * Answers an image host's JSON API from values kept in memory. Each request passes through
 * handle(), which records it, serves the file bytes under /put/ directly, checks the bearer token
 * and then builds the normal reply from data that tests can replace. A canned answer takes the
 * place of that reply. The test thread and the server's workers share this data under mu_.
 */
#include "fake_image_host.h"

#include <gtest/gtest.h>

#include <thread>

namespace nb::testing {
namespace {

Value ok(Value data) { return Value{{"success", true}, {"message", ""}, {"data", std::move(data)}}; }

}  // namespace

// The default data is in place before start(), because a worker may read it as soon as the server
// runs.
FakeImageHost::FakeImageHost() {
  buckets_ = Value::array({Value{{"id", 12}, {"name", "pics"}, {"slug", "pictures"}}});
  links_ = Value{{"url", "https://dl.quarnel.com/dl/x.NDIuMTcwMDAwMDAwMC54.sig"},
                 {"thumb_200_url", "https://thumbs.quarnelcdn.com/t/42.jpg"},
                 {"expires_in", 900}};
  complete_ = Value{{"object_id", 42}, {"object_key", "pics/42.png"}, {"size", 64}};
  http::ServerOptions options;
  options.host = "127.0.0.1";
  options.port = 0;
  options.io_threads = 1;
  options.worker_threads = 4;
  server_ = std::make_unique<http::Server>(
      options, [this](http::Request& req, http::Response& res) { handle(req, res); });
  EXPECT_FALSE(server_->listen());
  server_->start();
}

// Stops the server while the mutex and the data that handle() uses still exist.
FakeImageHost::~FakeImageHost() { server_->stop(); }

int FakeImageHost::port() const { return server_->port(); }
std::string FakeImageHost::base() const { return "http://127.0.0.1:" + std::to_string(port()); }

void FakeImageHost::answer(const std::string& path, std::optional<Canned> canned) {
  std::lock_guard lock(mu_);
  if (canned) {
    canned_[path] = *canned;
  } else {
    canned_.erase(path);
  }
}
void FakeImageHost::setBuckets(Value list) {
  std::lock_guard lock(mu_);
  buckets_ = std::move(list);
}
void FakeImageHost::setObjectLinks(Value data) {
  std::lock_guard lock(mu_);
  links_ = std::move(data);
}
void FakeImageHost::setCompleteData(Value data) {
  std::lock_guard lock(mu_);
  complete_ = std::move(data);
}
void FakeImageHost::instantFor(const std::string& hash, const std::string& object_id) {
  std::lock_guard lock(mu_);
  instant_[hash] = object_id;
}
std::vector<FakeImageHost::Seen> FakeImageHost::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}
// Counts exact path matches whatever the method, refused calls included, since handle() records a
// call before it checks the token.
int FakeImageHost::count(const std::string& path) const {
  std::lock_guard lock(mu_);
  int n = 0;
  for (const Seen& seen : calls_) n += seen.path == path;
  return n;
}
std::string FakeImageHost::putBody() const {
  std::lock_guard lock(mu_);
  return put_body_;
}

void FakeImageHost::handle(http::Request& req, http::Response& res) {
  std::optional<Canned> canned;
  Value reply;
  {
    std::lock_guard lock(mu_);
    // Parsing with exceptions off turns a body that is not JSON, such as an empty one, into a
    // discarded value, which is recorded as null.
    Value body = Value::parse(req.body, nullptr, false);
    calls_.push_back({req.method, req.path, body.is_discarded() ? Value() : body});
    // Copied so that it can be sent after mu_ is released; the token check below still comes
    // first.
    if (auto it = canned_.find(req.path); it != canned_.end()) canned = it->second;
    if (req.path.starts_with("/put/") && req.method == "GET") {
      res.send(200, "application/octet-stream", put_body_);  // the stored file, as its link serves it
      return;
    }
    if (req.path.starts_with("/put/")) {
      put_body_ = req.body;
      res.send(200, "text/plain", "");
      return;
    }
    if (req.headers.get("Authorization") != std::string("Bearer ") + kToken) {
      res.send(401, "application/json", R"({"success":false,"message":""})");
      return;
    }
    if (req.path == "/api/v1/buckets") {
      reply = ok(Value{{"buckets", buckets_}});
    } else if (req.path == "/api/v1/upload/init" && body.is_object() &&
               instant_.contains(body.value("hash_sha256", ""))) {
      // The condition has already found the hash, so [] adds no entry here.
      reply = ok(Value{{"instant", true}, {"object_id", instant_[body.value("hash_sha256", "")]}});
    } else if (req.path == "/api/v1/upload/init") {
      // base() must stay free of locking: mu_ is held here and is not recursive.
      reply = ok(Value{{"upload_id", "up-1"},
                       {"presigned_url", base() + "/put/up-1"},
                       {"expires_in", 0}});
    } else if (req.path == "/api/v1/upload/complete") {
      reply = ok(complete_);
    } else if (req.path == "/api/v1/objects/url") {
      reply = ok(links_);
    } else if (req.path == "/api/v1/upload/abort" || req.path == "/api/v1/objects/delete") {
      reply = ok(Value::object());
    } else {
      res.send(404, "application/json", R"({"success":false,"message":"no route"})");
      return;
    }
  }
  // The delay runs outside the lock, so a slow answer does not keep other requests or the test's
  // own calls waiting for mu_.
  if (canned) {
    if (canned->delay.count() > 0) std::this_thread::sleep_for(canned->delay);
    res.send(canned->status, "application/json", canned->body);
    return;
  }
  res.send(200, "application/json", reply.dump());
}

}  // namespace nb::testing

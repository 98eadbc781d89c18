/*
 * Runs serveDir, serveFile and contentTypeFor against real files in a temporary folder built anew
 * for each fixture test. A request passes through serve() into a Response, whose status, headers
 * and bytes are then compared with what is on disk. Covered are conditional and range requests,
 * validators supplied by the caller, files that change between requests, and paths that must be
 * refused. sentBytes() hides whether an answer came from memory or from an open file, so tests of
 * content need not know which was used.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/http/http_date.h"
#include "platform/http/response.h"

namespace nb::http {
namespace {

namespace fs = std::filesystem;

// The bytes an answer sends, whether held in memory or streamed from its file.
std::string sentBytes(const Response& res) {
  if (!res.file) return res.body;
  std::string out(res.file->length, '\0');
  // pread takes its own offset, so the descriptor's position is neither used nor moved, and a
  // partial answer is read from where its range starts.
  ssize_t n = ::pread(*res.file->fd, out.data(), out.size(), static_cast<off_t>(res.file->offset));
  // A short or failed read shrinks the result, so missing bytes show up as a mismatch instead of
  // as trailing zeros.
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

class FileAnswerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/nb_file_answer_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    base_ = pattern;
    root_ = base_ + "/root";
    fs::create_directories(root_ + "/sub");
    // The alphabet repeats every 26 bytes, so a slice taken at a slightly wrong offset differs:
    // byte 100 is 'w' (100 % 26 = 22) and byte 101 is 'x'.
    for (int i = 0; i < 1000; ++i) content_ += static_cast<char>('a' + i % 26);
    write(root_ + "/a.txt", content_);
    write(root_ + "/sub/b.CSS", "body{}");
    // This file sits beside root_, not in it, so it can be reached only by leaving the served
    // folder through "..", link_out.txt or dir_out.
    write(base_ + "/secret.txt", "top secret");
    fs::create_symlink(root_ + "/a.txt", root_ + "/link_in.txt");
    fs::create_symlink(base_ + "/secret.txt", root_ + "/link_out.txt");
    fs::create_directory_symlink(base_, root_ + "/dir_out");
    // A FIFO has a name like an ordinary file, but a plain blocking open for reading would wait
    // for a writer that never comes, so a regression here may hang the test instead of failing it.
    ASSERT_EQ(::mkfifo((root_ + "/pipe.txt").c_str(), 0600), 0);
  }
  // remove_all deletes symlinks without following them, so dir_out, which points back at base_,
  // causes no loop.
  void TearDown() override { fs::remove_all(base_); }

  static void write(const std::string& path, const std::string& text) {
    // The temporary stream is flushed and closed at the end of this statement, so the next request
    // sees the full text. An existing file is truncated and rewritten in place, keeping its inode.
    std::ofstream(path, std::ios::binary) << text;
  }

  // Each call builds a fresh Request and Response, so repeated calls share only what is on disk
  // and whatever serveDir itself keeps. A null own leaves the file's own validators in use.
  Response serve(const std::string& rel, Headers headers = {}, std::string method = "GET",
                 const FileValidators* own = nullptr) {
    Request req;
    req.method = std::move(method);
    req.headers = std::move(headers);
    Response res;
    serveDir(req, res, root_, rel, own);
    return res;
  }

  std::string base_;
  std::string root_;
  std::string content_;
};

TEST_F(FileAnswerTest, WholeFileCarriesValidatorsAndType) {
  Response res = serve("a.txt");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(sentBytes(res), content_);
  EXPECT_EQ(res.headers.get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(res.headers.get("Accept-Ranges"), "bytes");
  EXPECT_FALSE(res.headers.get("ETag").empty());
  struct stat st {};
  ASSERT_EQ(::stat((root_ + "/a.txt").c_str(), &st), 0);
  EXPECT_EQ(res.headers.get("Last-Modified"), formatHTTPDate(st.st_mtime));
  // The upper-case extension shows that the type lookup ignores case.
  EXPECT_EQ(serve("sub/b.CSS").headers.get("Content-Type"), "text/css; charset=utf-8");
}

TEST_F(FileAnswerTest, ACallersContentTypeIsKept) {
  Request req;
  req.method = "GET";
  Response res;
  // The type must be set before serveFile runs; a.txt would otherwise be labelled text/plain.
  res.setHeader("Content-Type", "image/svg+xml; charset=utf-8");
  serveFile(req, res, root_ + "/a.txt");
  EXPECT_EQ(res.headers.get("Content-Type"), "image/svg+xml; charset=utf-8");
}

TEST_F(FileAnswerTest, ConditionalRequests) {
  Response first = serve("a.txt");
  // The tag is taken from a live answer because it depends on the file. It already includes its
  // quotes, so prefixing W/ in the table gives a well-formed weak tag.
  std::string etag = first.headers.get("ETag");
  std::string modified = first.headers.get("Last-Modified");
  struct Case {
    std::string name;
    Headers headers;
    std::string method;
    int status;
  };
  auto headers = [](std::initializer_list<std::pair<std::string, std::string>> list) {
    Headers h;
    for (const auto& [k, v] : list) h.add(k, v);
    return h;
  };
  // If-None-Match compares weakly and If-Match strongly, so the same W/ tag gives 304 in one and
  // 412 in the other. A matching If-None-Match means 304 for GET and HEAD but 412 for POST. When
  // both are sent, If-None-Match decides and the date is not consulted.
  const std::vector<Case> cases = {
      {"etag matches", headers({{"If-None-Match", etag}}), "GET", 304},
      {"weak etag in a list", headers({{"If-None-Match", "\"x\", W/" + etag}}), "HEAD", 304},
      {"star", headers({{"If-None-Match", "*"}}), "GET", 304},
      {"other etag", headers({{"If-None-Match", "\"other\""}}), "GET", 200},
      {"etag wins over date",
       headers({{"If-None-Match", "\"other\""}, {"If-Modified-Since", modified}}), "GET", 200},
      {"not modified since", headers({{"If-Modified-Since", modified}}), "GET", 304},
      {"modified since", headers({{"If-Modified-Since", "Sun, 06 Nov 1994 08:49:37 GMT"}}), "GET",
       200},
      {"bad date ignored", headers({{"If-Modified-Since", "garbage"}}), "GET", 200},
      {"date ignored for POST", headers({{"If-Modified-Since", modified}}), "POST", 200},
      {"etag match on POST", headers({{"If-None-Match", etag}}), "POST", 412},
      {"if-match fails", headers({{"If-Match", "\"other\""}}), "GET", 412},
      {"if-match weak never matches", headers({{"If-Match", "W/" + etag}}), "GET", 412},
      {"if-match ok", headers({{"If-Match", etag}}), "GET", 200},
      {"unmodified since old date",
       headers({{"If-Unmodified-Since", "Sun, 06 Nov 1994 08:49:37 GMT"}}), "GET", 412},
  };
  for (const auto& c : cases) {
    Response res = serve("a.txt", c.headers, c.method);
    EXPECT_EQ(res.status, c.status) << c.name;
    // A 304 has no content, so it carries neither a file nor a type, but it still names the tag
    // that the client's copy corresponds to.
    if (c.status == 304) {
      EXPECT_FALSE(res.file) << c.name;
      EXPECT_FALSE(res.headers.has("Content-Type")) << c.name;
      EXPECT_EQ(res.headers.get("ETag"), etag) << c.name;
    }
  }
}

TEST_F(FileAnswerTest, RangesAndIfRange) {
  Headers h;
  // Both ends of a range are inclusive, so 100-199 is 100 bytes, matching substr(100, 100).
  h.add("Range", "bytes=100-199");
  Response partial = serve("a.txt", h);
  EXPECT_EQ(partial.status, 206);
  EXPECT_EQ(sentBytes(partial), content_.substr(100, 100));
  EXPECT_EQ(partial.headers.get("Content-Range"), "bytes 100-199/1000");

  // Range stays in h for the next three requests and only If-Range changes. A current tag or date
  // keeps the 206; a stale tag makes the server ignore the range and send the whole file with 200.
  h.add("If-Range", partial.headers.get("ETag"));
  EXPECT_EQ(serve("a.txt", h).status, 206);
  h.set("If-Range", "\"stale\"");
  EXPECT_EQ(serve("a.txt", h).status, 200);
  h.set("If-Range", partial.headers.get("Last-Modified"));
  EXPECT_EQ(serve("a.txt", h).status, 206);

  Headers beyond;
  // The range starts past the last byte, 999, so nothing can be sent; the 416 reports the real
  // length so that a client can ask again.
  beyond.add("Range", "bytes=5000-");
  Response unsatisfiable = serve("a.txt", beyond);
  EXPECT_EQ(unsatisfiable.status, 416);
  EXPECT_EQ(unsatisfiable.headers.get("Content-Range"), "bytes */1000");
  EXPECT_FALSE(unsatisfiable.file);
  EXPECT_EQ(unsatisfiable.body.find(content_.substr(0, 20)), std::string::npos);

  Headers several;
  // Several ranges in one header are answered with the whole file, not a multipart reply.
  several.add("Range", "bytes=0-1,10-20");
  Response whole = serve("a.txt", several);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(sentBytes(whole), content_);
}

// A caller's time and tag stand in for the file's own in the answer and in every condition;
// without a time, no Last-Modified is sent and no date condition holds.
TEST_F(FileAnswerTest, ACallersValidatorsStandForTheFilesOwn) {
  const std::string file_tag = serve("a.txt").headers.get("ETag");
  const std::string file_time = serve("a.txt").headers.get("Last-Modified");
  const FileValidators own{784111777, "\"row-7\""};
  const std::string own_time = formatHTTPDate(784111777);
  Response plain = serve("a.txt", {}, "GET", &own);
  EXPECT_EQ(plain.status, 200);
  EXPECT_EQ(sentBytes(plain), content_);
  EXPECT_EQ(plain.headers.get("ETag"), "\"row-7\"");
  EXPECT_EQ(plain.headers.get("Last-Modified"), own_time);
  // A time of 0 stands for no known time, which the last check in the loop relies on when it tests
  // modified > 0.
  const FileValidators untimed{0, "\"row-8\""};
  struct Case {
    const char* name;
    const FileValidators* own;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  };
  // The file's time case asks with a date one second before own's, so the content counts as
  // modified since and gets 200. For untimed, a dated If-Range cannot be confirmed, so the range
  // is dropped and the answer is 200 instead of 206.
  const std::vector<Case> cases = {
      {"own tag", &own, {{"If-None-Match", "\"row-7\""}}, 304},
      {"the file's tag", &own, {{"If-None-Match", file_tag}}, 200},
      {"own time", &own, {{"If-Modified-Since", own_time}}, 304},
      {"the file's time", &own, {{"If-Modified-Since", formatHTTPDate(784111776)}}, 200},
      {"range under own tag", &own, {{"Range", "bytes=0-9"}, {"If-Range", "\"row-7\""}}, 206},
      {"range under the file's tag", &own, {{"Range", "bytes=0-9"}, {"If-Range", file_tag}}, 200},
      {"no time: date ignored", &untimed, {{"If-Modified-Since", file_time}}, 200},
      {"no time: if-unmodified ignored", &untimed,
       {{"If-Unmodified-Since", "Sun, 06 Nov 1994 08:49:37 GMT"}}, 200},
      {"no time: dated if-range", &untimed, {{"Range", "bytes=0-9"}, {"If-Range", file_time}}, 200},
      {"no time: tag", &untimed, {{"If-None-Match", "\"row-8\""}}, 304},
  };
  for (const Case& c : cases) {
    Headers h;
    for (const auto& [k, v] : c.headers) h.add(k, v);
    Response res = serve("a.txt", h, "GET", c.own);
    EXPECT_EQ(res.status, c.status) << c.name;
    EXPECT_EQ(res.headers.get("ETag"), c.own->etag) << c.name;
    EXPECT_EQ(res.headers.has("Last-Modified"), c.own->modified > 0) << c.name;
  }
}

// Small files are answered from memory; what is sent must follow the file as it changes on
// disk: edited in place, replaced, or swapped for a link out of the folder.
TEST_F(FileAnswerTest, KeptFilesFollowChangesOnDisk) {
  // These first requests give the server a chance to keep the file in memory; without them the
  // later checks would not exercise a stale copy.
  ASSERT_EQ(sentBytes(serve("a.txt")), content_);
  std::string etag = serve("a.txt").headers.get("ETag");

  write(root_ + "/a.txt", "edited");
  Response edited = serve("a.txt");
  EXPECT_EQ(sentBytes(edited), "edited");
  EXPECT_NE(edited.headers.get("ETag"), etag);

  write(root_ + "/next.txt", "replaced!");
  // Renaming puts a different inode under the same name, unlike the edit above, which changed the
  // contents of the existing one.
  fs::rename(root_ + "/next.txt", root_ + "/a.txt");
  EXPECT_EQ(sentBytes(serve("a.txt")), "replaced!");

  // The name has to be freed before the symlink can be created, and the 404 in between shows that
  // a kept copy does not outlive its file.
  fs::remove(root_ + "/a.txt");
  EXPECT_EQ(serve("a.txt").status, 404);
  fs::create_symlink(base_ + "/secret.txt", root_ + "/a.txt");
  Response escaped = serve("a.txt");
  EXPECT_EQ(escaped.status, 404);
  EXPECT_EQ(sentBytes(escaped).find("top secret"), std::string::npos);

  std::string big(600 * 1024, 'z');  // large files are streamed from disk
  write(root_ + "/big.bin", big);
  Response streamed = serve("big.bin");
  // At 614400 bytes the answer must hold an open file. If the limit for keeping files in memory is
  // raised above this size, the test needs a larger file.
  EXPECT_TRUE(streamed.file);
  EXPECT_EQ(sentBytes(streamed), big);
}

TEST_F(FileAnswerTest, NothingOutsideTheFolderAndNoDirectories) {
  // The explicit length of 10 keeps the zero byte and ".png"; without it the string would end at
  // "a.txt", which exists. Backslashes and a drive prefix are refused even though POSIX allows
  // them in names, and "%2e%2e" is not decoded at this level. "sub/.." stays within the folder but
  // names a directory.
  const std::vector<std::string> refused = {"../secret.txt",
                                            "sub/../../secret.txt",
                                            "..",
                                            "sub/..",
                                            "..\\secret.txt",
                                            "sub\\..\\..\\secret.txt",
                                            "/etc/passwd",
                                            std::string("a.txt\0.png", 10),
                                            "C:secret.txt",
                                            "link_out.txt",
                                            "dir_out/secret.txt",
                                            "sub",
                                            "sub/",
                                            "",
                                            ".",
                                            "missing.txt",
                                            "pipe.txt",
                                            "%2e%2e/secret.txt"};
  for (const auto& rel : refused) {
    Response res = serve(rel);
    EXPECT_EQ(res.status, 404) << rel;
    // The same 404 text for each refusal means a client cannot tell a forbidden path from a
    // missing one.
    EXPECT_EQ(res.body, "404 page not found") << rel;
    EXPECT_FALSE(res.file) << rel;
  }
  // Links are judged by where they lead: this one resolves to a.txt inside the folder and is
  // served, as is a path with a leading "./".
  EXPECT_EQ(serve("link_in.txt").status, 200);
  EXPECT_EQ(serve("./sub/b.CSS").status, 200);
}

TEST(ContentType, ByExtension) {
  // Only the last extension of the final path component counts: "app.js.map" is typed by "map",
  // and the dot in "dir.d/noext" belongs to a directory. Unknown or absent extensions fall back to
  // application/octet-stream.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"index.html", "text/html; charset=utf-8"},
      {"app.JS", "text/javascript; charset=utf-8"},
      {"data.json", "application/json; charset=utf-8"},
      {"icon.svg", "image/svg+xml; charset=utf-8"},
      {"a/b.c/photo.jpeg", "image/jpeg"},
      {"font.woff2", "font/woff2"},
      {"clip.webm", "video/webm"},
      {"README.md", "text/markdown; charset=utf-8"},
      {"app.js.map", "application/json; charset=utf-8"},
      {"noext", "application/octet-stream"},
      {"dir.d/noext", "application/octet-stream"},
      {"x.unknown", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(contentTypeFor(name), type) << name;
}

}  // namespace
}  // namespace nb::http

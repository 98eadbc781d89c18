/*
 * Checks the multipart parser on whole bodies, on bodies fed in pieces, and on large file parts
 * that go to disk. Small builders assemble bodies around the boundary BOUND, and one shared check
 * compares the parsed sample whichever way it was fed. The tests that touch the disk run with
 * TMPDIR pointing at a folder of their own, so they can count the files left after success,
 * failure or an abandoned parse. The last test uses a set spool folder instead, and that setting
 * has to be put back when it ends.
 */
#include "platform/http/multipart.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace nb::http {
namespace {

// The closing line break belongs to the delimiter that follows, not to the data. The result is
// therefore unfinished until another part or the closing delimiter is appended.
std::string part(std::string_view headers, std::string_view data) {
  return "--BOUND\r\n" + std::string(headers) + "\r\n\r\n" + std::string(data) + "\r\n";
}

std::string fileContents(const std::string& path) {
  // Binary mode and a raw buffer copy keep NUL bytes and line breaks as they are on disk.
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Data that comes close to the delimiter without being one.
constexpr char kBinaryBytes[] = "\0\r\n--BOUN\r\nx--BOUND\r\n-\xff";
// The length is passed because the data starts with a NUL, at which a plain C string would end and
// leave nothing.
const std::string kBinary(kBinaryBytes, sizeof(kBinaryBytes) - 1);

// Points the system temp dir at a fresh folder so a test can see exactly which files appear.
class SpoolTest : public ::testing::Test {
 protected:
  // Remembers whether TMPDIR was unset, which is not the same as set to an empty string, so that
  // TearDown can restore either state.
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    old_tmpdir_ = old ? std::optional<std::string>(old) : std::nullopt;
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a literal.
    char pattern[] = "/tmp/nb_spool_test_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ::setenv("TMPDIR", dir_.c_str(), 1);
  }
  // The environment belongs to the whole process, so it is restored before the next test runs.
  // Removing the folder also clears files that a failed test left behind.
  void TearDown() override {
    if (old_tmpdir_) {
      ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    std::filesystem::remove_all(dir_);
  }
  // Counts the direct entries of the folder, subfolders included, without going into them.
  size_t filesInTempDir() const {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir_),
                                             std::filesystem::directory_iterator()));
  }
  std::string dir_;
  std::optional<std::string> old_tmpdir_;
};

// Puts the special cases into one body: text before the first and after the last delimiter, a line
// break inside a value, a repeated name, a header name in lower case, a Windows path as filename,
// an empty filename, a part that is not form-data and one without a name.
std::string sampleBody() {
  return "preamble text\r\n" +
         part("Content-Disposition: form-data; name=\"title\"", "Hello\r\nworld") +
         part("Content-Disposition: form-data; name=\"tag\"", "a") +
         part("content-disposition: form-data; name=\"tag\"", "b") +
         part(
             "Content-Disposition: form-data; name=\"file\"; filename=\"C:\\\\dir\\\\pic.png\"\r\n"
             "Content-Type: image/png",
             kBinary) +
         part("Content-Disposition: form-data; name=\"empty\"; filename=\"\"", "") +
         part("Content-Disposition: attachment; name=\"ignored\"", "x") +
         part("Content-Disposition: form-data", "nameless") + "--BOUND--\r\nepilogue";
}

// Repeated names keep their order, so tag gives a and then b. The filename loses its folders and
// becomes pic.png, while a part with an empty filename counts as a plain value and not as a file.
void expectSampleParsed(const ParsedForm& form) {
  EXPECT_EQ(form.values.at("title"), std::vector<std::string>{"Hello\r\nworld"});
  EXPECT_EQ(form.values.at("tag"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(form.values.at("empty"), std::vector<std::string>{""});
  EXPECT_FALSE(form.values.contains("ignored"));
  ASSERT_EQ(form.files.size(), 1u);
  EXPECT_EQ(form.files[0].field, "file");
  EXPECT_EQ(form.files[0].filename, "pic.png");
  EXPECT_EQ(form.files[0].content_type, "image/png");
  EXPECT_EQ(form.files[0].data, kBinary);
  EXPECT_EQ(form.files[0].size, static_cast<int64_t>(kBinary.size()));
  EXPECT_TRUE(form.files[0].temp_path.empty());
}

TEST(Multipart, ParsesFieldsAndFilesWithBinaryData) {
  auto form = parseMultipart(sampleBody(), "BOUND");
  ASSERT_TRUE(form);
  expectSampleParsed(*form);
}

TEST(Multipart, AnySplitOfTheBodyGivesTheSameResult) {
  std::string body = sampleBody();
  // A line break plus --BOUND is nine bytes, so sizes 1 to 7 cut every delimiter, while 11 and 64
  // cut some and leave others whole.
  for (size_t chunk : {1, 2, 3, 7, 11, 64}) {
    MultipartParser parser("BOUND");
    for (size_t i = 0; i < body.size(); i += chunk) {
      ASSERT_TRUE(parser.feed(std::string_view(body).substr(i, chunk))) << chunk;
    }
    ASSERT_TRUE(parser.finish()) << chunk;
    expectSampleParsed(ParsedForm{parser.takeValues(), parser.takeFiles()});
  }
}

TEST(Multipart, HostileBodiesFailCleanly) {
  const std::string disposition = "Content-Disposition: form-data; name=\"a\"";
  // In the last case each value is below the limit by itself, but for an even limit the two add up
  // to one byte more. The limit therefore has to cover all the values of a form together.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty body", ""},
      {"no delimiter at all", "just some text"},
      {"unterminated part", part(disposition, "value")},
      {"delimiter without closing dashes", part(disposition, "v") + "--BOUND"},
      {"headers never end", "--BOUND\r\n" + disposition + "\r\n"},
      {"header line without colon", "--BOUND\r\nnonsense\r\n\r\nv\r\n--BOUND--"},
      {"huge part header",
       "--BOUND\r\nX-Big: " + std::string(MultipartParser::kMaxPartHeaderBytes + 10, 'h') +
           "\r\n\r\nv\r\n--BOUND--"},
      {"junk after delimiter", "--BOUNDjunk\r\n" + disposition + "\r\n\r\nv\r\n--BOUND--"},
      {"binary noise", std::string("\x00\xff\r\n--\r\n\r\n", 9)},
      {"field values beyond what is held in memory",
       part(disposition, std::string(MultipartParser::kMaxValueBytes / 2 + 1, 'v')) +
           part(disposition, std::string(MultipartParser::kMaxValueBytes / 2, 'v')) + "--BOUND--"},
  };
  for (const auto& [name, body] : cases) {
    EXPECT_FALSE(parseMultipart(body, "BOUND")) << name;
  }
  std::string many_parts;
  // The loop includes the limit itself and so builds one part more than is allowed.
  for (size_t i = 0; i <= MultipartParser::kMaxParts; ++i) many_parts += part(disposition, "v");
  EXPECT_FALSE(parseMultipart(many_parts + "--BOUND--", "BOUND"));
  // The search from position 1 finds the second delimiter, so the first part is dropped. Exactly
  // kMaxParts remain, and these must be accepted.
  EXPECT_TRUE(parseMultipart(many_parts.substr(many_parts.find("--BOUND", 1)) + "--BOUND--",
                             "BOUND"));
}

TEST(Multipart, BoundaryComesFromAFormDataContentType) {
  // The type and the parameter name match in either case, and a quoted boundary may hold a space
  // and a colon. A missing, empty, unterminated or 71-character boundary gives nothing, as does
  // any type here other than form-data.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"multipart/form-data; boundary=abc", "abc"},
      {"Multipart/Form-Data; charset=utf-8; BOUNDARY=\"a b:c\"", "a b:c"},
      {"multipart/form-data", std::nullopt},
      {"multipart/form-data; boundary=", std::nullopt},
      {"multipart/form-data; boundary=\"" + std::string(71, 'x') + "\"", std::nullopt},
      {"multipart/mixed; boundary=abc", std::nullopt},
      {"text/plain; boundary=abc", std::nullopt},
      {"multipart/form-data; boundary=\"unterminated", std::nullopt},
  };
  for (const auto& [content_type, want] : cases) {
    EXPECT_EQ(multipartBoundary(content_type), want) << content_type;
  }
}

TEST_F(SpoolTest, LargeFilePartsAreSpooledAndRemovedWithTheRequest) {
  // Five bytes over the threshold forces the part to disk. The leading NUL shows that it is
  // written by length and not as a C string.
  std::string big(MultipartParser::kSpoolThreshold + 5, 'z');
  big[0] = '\0';
  std::string body =
      part("Content-Disposition: form-data; name=\"up\"; filename=\"big.bin\"", big) + "--BOUND--";
  // Declared outside the block so that the path can still be checked once both requests are
  // destroyed.
  std::string temp_path;
  {
    Request req;
    req.method = "POST";
    req.headers.add("Content-Type", "multipart/form-data; boundary=BOUND");
    req.body = body;
    // The pointer refers to a part held by the request, so it is not used after the move below.
    const FilePart* file = req.file("up");
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(file->data.empty());
    EXPECT_EQ(file->size, static_cast<int64_t>(big.size()));
    temp_path = file->temp_path;
    ASSERT_FALSE(temp_path.empty());
    EXPECT_TRUE(temp_path.starts_with(dir_ + "/"));
    EXPECT_EQ(fileContents(temp_path), big);

    Request moved = std::move(req);  // ownership moves; the file must survive this
    EXPECT_TRUE(std::filesystem::exists(temp_path));
  }
  EXPECT_FALSE(std::filesystem::exists(temp_path));
  EXPECT_EQ(filesInTempDir(), 0u);
}

// Small files together hold no more memory than one large one: the rest go to disk.
TEST_F(SpoolTest, ManySmallFilePartsAreSpooledOnceMemoryIsUsedUp) {
  // Eight pieces of a quarter each make twice the threshold, so at least half of the bytes have to
  // go to disk although no single piece is large.
  std::string piece(MultipartParser::kSpoolThreshold / 4, 's');
  std::string body;
  for (int i = 0; i < 8; ++i) {
    body += part("Content-Disposition: form-data; name=\"f\"; filename=\"p.bin\"", piece);
  }
  auto form = parseMultipart(body + "--BOUND--", "BOUND");
  ASSERT_TRUE(form);
  ASSERT_EQ(form->files.size(), 8u);
  size_t in_memory = 0;
  for (const auto& file : form->files) {
    EXPECT_EQ(file.size, static_cast<int64_t>(piece.size()));
    // A part is either in memory with an empty temp_path or on disk; its contents must be the same
    // in both cases.
    EXPECT_EQ(file.temp_path.empty() ? file.data : fileContents(file.temp_path), piece);
    in_memory += file.data.size();
  }
  EXPECT_LE(in_memory, MultipartParser::kSpoolThreshold);
  // No Request owns this form, so its files are removed explicitly.
  removeSpooledFiles(form->files);
}

TEST_F(SpoolTest, AFailedOrAbandonedParseRemovesItsSpooledFiles) {
  std::string big(MultipartParser::kSpoolThreshold + 100, 'q');
  // With no delimiter after it the part never ends, yet its size has already put a file on disk
  // when finish is called.
  std::string unterminated =
      part("Content-Disposition: form-data; name=\"f\"; filename=\"a\"", big);
  {
    MultipartParser parser("BOUND");
    ASSERT_TRUE(parser.feed(unterminated));
    EXPECT_EQ(filesInTempDir(), 1u);
    // A failed finish deletes the file itself, without waiting for the parser to be destroyed.
    EXPECT_FALSE(parser.finish());
    EXPECT_EQ(filesInTempDir(), 0u);
    EXPECT_TRUE(parser.takeFiles().empty());
  }
  {
    MultipartParser parser("BOUND");
    ASSERT_TRUE(parser.feed(unterminated));
    // This parser goes out of scope without finish, so its destructor has to remove the file.
    EXPECT_EQ(filesInTempDir(), 1u);
  }
  EXPECT_EQ(filesInTempDir(), 0u);
}

}  // namespace
}  // namespace nb::http

namespace nb::http {
namespace {

// The server's own spool folder: a spooled part lands there under this process's id, files of
// processes that have gone are removed at start-up and the others stay; a folder that cannot
// take a file makes the parse fail with the path and the system's error.
TEST_F(SpoolTest, TheSpoolFolderIsTheServersOwnAndCleanedOfAbandonedFiles) {
  // Lies inside the test's own folder, so TearDown removes it with everything in it.
  const std::string spool = dir_ + "/spool";
  std::filesystem::create_directory(spool);
  setSpoolDirectory(spool);
  const std::string body =
      part("Content-Disposition: form-data; name=\"f\"; filename=\"a.bin\"",
           std::string(MultipartParser::kSpoolThreshold + 10, 'x')) + "--BOUND--\r\n";
  MultipartParser parser("BOUND");
  parser.feed(body);
  ASSERT_TRUE(parser.finish());
  auto files = parser.takeFiles();
  ASSERT_EQ(files.size(), 1u);
  const std::string own = files[0].temp_path;
  EXPECT_EQ(std::filesystem::path(own).parent_path(), spool);
  EXPECT_TRUE(std::filesystem::path(own).filename().string().starts_with(
      "nimbora-upload-" + std::to_string(::getpid()) + "-"));

  const pid_t parent = ::getppid();  // alive while this test runs
  std::ofstream(spool + "/nimbora-upload-" + std::to_string(parent) + "-live") << "x";
  // Linux does not hand out process ids this high, so the file counts as left by a process that
  // has gone.
  std::ofstream(spool + "/nimbora-upload-2147483646-gone") << "x";
  std::ofstream(spool + "/notes.txt") << "x";
  // Our own file goes first, so the count of 1 below can only stand for the abandoned one.
  removeSpooledFiles(files);
  EXPECT_EQ(removeAbandonedSpoolFiles(), 1u);
  EXPECT_TRUE(std::filesystem::exists(spool + "/nimbora-upload-" + std::to_string(parent) + "-live"));
  EXPECT_FALSE(std::filesystem::exists(spool + "/nimbora-upload-2147483646-gone"));
  EXPECT_TRUE(std::filesystem::exists(spool + "/notes.txt"));

  // The folder is never created, so opening the spool file fails; finish reports the failure and
  // spoolError names the path and the cause.
  setSpoolDirectory(dir_ + "/missing");
  MultipartParser failing("BOUND");
  failing.feed(body);
  EXPECT_FALSE(failing.finish());
  EXPECT_EQ(failing.spoolError(), "create " + dir_ + "/missing: No such file or directory");
  // The setting outlives this test, so it is reset to keep later tests from spooling into the
  // missing folder.
  setSpoolDirectory("");
}

}  // namespace
}  // namespace nb::http

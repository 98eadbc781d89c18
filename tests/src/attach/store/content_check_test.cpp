// What an upload is, from its bytes and its name; file-name cleaning; extension settings.
#include <gtest/gtest.h>

#include "attach/store/content_check.h"
#include "store_fixture.h"

namespace nb::attach_test {
namespace {

using namespace nb::attachdrv;

// These lists are built once, before any test runs, and do not follow a FakeSettings made inside a
// test.
const ExtSet kImages = ParseImageExtSet("jpg,jpeg,png,gif,webp");
const ExtSet kFiles = ParseFileExtSet("pdf,txt,md,zip,doc,docx,xls,xlsx,ppt,pptx,csv");
const ExtSet kMedia = ParseMediaExtSet("mp3,m4a,ogg,wav,webm,mp4,mov");

// Walks one table through DetectUpload. The kind and MIME type come from the bytes, while the name
// decides whether its extension is allowed and which checks apply, so each refusal row pairs bytes
// and name to reach one particular message.
TEST(DetectUpload, SniffsContentNotNames) {
  struct Case {
    std::string bytes, name, kind, mime, ext, error;
  };
  // A row with an error text expects a refusal with exactly that message; the other rows expect
  // kind, mime and ext. Bytes wrapped in pad are long enough to get past the minimum size check,
  // which the bare 11 bytes of "hello world" named a.mp3 do not. When a media signature disagrees
  // with the name, the message names the format the bytes show: Ogg bytes named song.mp3 are
  // reported as invalid Ogg.
  const Case cases[] = {
      {kPNG, "shot.JPG", "image", "image/png", ".png", ""},
      {kPNG, "setup.exe", "image", "image/png", ".png", ""},  // a real PNG named .exe
      {kJPEG, "photo.png", "image", "image/jpeg", ".jpg", ""},
      {kWEBP, "w.webp", "image", "image/webp", ".webp", ""},
      {"hello world", "a.txt", "file", "text/plain; charset=utf-8", ".txt", ""},
      {kPDF, "doc.PDF", "file", "application/pdf", ".pdf", ""},
      {kMP4, "voice.m4a", "media", "audio/mp4", ".m4a", ""},
      {kOGG, "song.ogg", "media", "audio/ogg", ".ogg", ""},
      // Wrong or dangerous content behind an innocent name.
      {kHTML, "page.jpg", "", "", "", "不是允许的图片格式"},
      {kSVG, "logo.png", "", "", "", "不是允许的图片格式"},
      {kHTML, "page.html", "", "", "", "扩展名不允许"},
      {kSVG, "logo.svg", "", "", "", "扩展名不允许"},
      {"hello world", "a.mp3", "", "", "", "文件过小或损坏"},
      {pad("plain text"), "notes.png", "", "", "", "不是允许的图片格式"},
      {pad("plain text"), "song.mp3", "", "", "", "不是允许的音视频格式"},
      {kOGG, "song.mp3", "", "", "", "不是有效的 Ogg 媒体"},
      {kMP4, "clip.webm", "", "", "", "不是有效的 MP4/M4A/MOV"},
      {pad("not a zip"), "x.docx", "", "", "", "不是有效的压缩/Office 文档"},
      {"%PDF", "short.pdf", "", "", "", "不是有效的 PDF"},
      {pad("MZ"), "setup.exe", "", "", "", "扩展名不允许"},
      // Double extensions hide a dangerous one.
      {kJPEG, "invoice.php.jpg", "", "", "", "文件名不安全"},
      {kPNG, "run.sh.png", "", "", "", "文件名不安全"},
      {pad("plain"), "notes.final.txt", "file", "text/plain; charset=utf-8", ".txt", ""},
  };
  for (const Case& c : cases) {
    auto got = DetectUpload(c.bytes, c.name, kImages, kFiles, kMedia);
    if (c.error.empty()) {
      // ASSERT leaves the whole test at the first wrong outcome, because reading a value or an
      // error that is not there would be invalid; the rows after it are then not run.
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
      EXPECT_EQ(got->kind, c.kind) << c.name;
      EXPECT_EQ(got->mime, c.mime) << c.name;
      EXPECT_EQ(got->ext, c.ext) << c.name;
    } else {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error().message(), c.error) << c.name;
    }
  }
}

TEST(DetectUpload, AllowedListsDecide) {
  // Listing only jpeg also admits a.jpg, so the two spellings count as one format.
  EXPECT_TRUE(DetectUpload(kJPEG, "a.jpg", ParseImageExtSet("jpeg"), kFiles, kMedia).ok());
  // The bytes are a genuine GIF; only the missing list entry refuses them.
  auto gif = DetectUpload(kGIF, "a.gif", ParseImageExtSet("png,jpg"), kFiles, kMedia);
  ASSERT_FALSE(gif.ok());
  EXPECT_EQ(gif.error().message(), "扩展名不允许");
  // Dangerous extensions never enter a list, even when typed into the setting.
  EXPECT_FALSE(DetectUpload(pad("MZ"), "setup.exe", kImages, ParseFileExtSet("exe,pdf"), kMedia).ok());
}

TEST(SafeOriginalFilename, CleansNames) {
  // Everything up to the last backslash is dropped, then the colon and question mark each become
  // an underscore.
  EXPECT_EQ(SafeOriginalFilename("C:\\Users\\a\\My:Doc?.pdf"), "My_Doc_.pdf");
  EXPECT_EQ(SafeOriginalFilename(""), "image.bin");
  EXPECT_EQ(SafeOriginalFilename("."), "image.bin");
  EXPECT_EQ(SafeOriginalFilename(".."), "image.bin");
  EXPECT_EQ(SafeOriginalFilename("../../etc/passwd"), "passwd");
  // The literal is split because a hex escape takes every hex digit that follows: \x7f written
  // directly before b would be read as a single, longer escape.
  EXPECT_EQ(SafeOriginalFilename("a\x01\x7f" "b\r\n.txt"), "ab.txt");
  // A right-to-left override that would show "exe.txt" as "txt.exe" is dropped.
  EXPECT_EQ(SafeOriginalFilename("photo\u202Egpj.exe"), "photogpj.exe");
  EXPECT_EQ(SafeOriginalFilename("报告.pdf"), "报告.pdf");

  // 296 letters plus ".pdf" make 300 bytes. The result keeps the extension and shortens the stem
  // to 176, for 180 bytes in total.
  std::string long_name(296, 'a');
  EXPECT_EQ(SafeOriginalFilename(long_name + ".pdf"), std::string(176, 'a') + ".pdf");
  // Cut on a character boundary: each 汉 is three bytes, 176 is not a multiple of 3.
  std::string wide;
  for (int i = 0; i < 100; ++i) wide += "汉";
  std::string cut = SafeOriginalFilename(wide + ".pdf");
  EXPECT_LE(cut.size(), 180u);
  // 176 bytes hold 58 whole characters, 58 * 3 = 174, so the name ends at 174 + 4 = 178 bytes, and
  // no character is split.
  EXPECT_EQ(cut, std::string(wide, 0, 174) + ".pdf");
}

// Lookup ignores case and a missing leading dot; an extension the table does not know falls back
// to the generic binary type.
TEST(MimeFromExt, Table) {
  EXPECT_EQ(MimeFromExt(".PDF"), "application/pdf");
  EXPECT_EQ(MimeFromExt("pdf"), "application/pdf");
  EXPECT_EQ(MimeFromExt(".odt"), "application/octet-stream");
  EXPECT_EQ(MimeFromExt(""), "application/octet-stream");
}

TEST(AttachSettings, ReadersAndExtensionLists) {
  // Values put into this object are what the setting readers below return, so a test changes a
  // setting by assigning to the map.
  FakeSettings settings;
  // The cleaned list keeps first-seen order, lowercases, drops the repeated png and removes both
  // exe and bmp.
  EXPECT_EQ(SanitizeImageExtCSV("PNG, exe, jpg, png, bmp"), "png,jpg");
  // When no allowed image extension remains, the default list takes over, so a bad setting does
  // not switch images off.
  EXPECT_EQ(SanitizeImageExtCSV("exe"), "jpg,jpeg,png,gif,webp");
  EXPECT_EQ(SanitizeFileExtCSV("exe"), "");
  // Unlike the sanitizer above, this list comes out sorted; the accept attribute is the same list
  // with dots added.
  EXPECT_EQ(ExtCSVList("PNG,.gif,exe, ,jpg"), (std::vector<std::string>{"gif", "jpg", "png"}));
  EXPECT_EQ(AcceptAttrFromExts("PNG,.gif,exe, ,jpg"), ".gif,.jpg,.png");
  EXPECT_EQ(ParseImageExtSet("exe,sh"), ParseImageExtSet("jpg,jpeg,png,gif,webp"));
  EXPECT_EQ(NormalizeExt("..x"), "..x");
  EXPECT_EQ(NormalizeExt(" .Jpg "), ".jpg");

  settings.values["n"] = " 12 ";
  // Surrounding blanks are tolerated, but trailing letters make the whole value invalid and the
  // default is used, not the leading 12.
  EXPECT_EQ(SettingInt("n", 7), 12);
  settings.values["n"] = "12abc";
  EXPECT_EQ(SettingInt("n", 7), 7);
  // A zero or negative limit means the default of 8 MiB, neither "no uploads" nor "no limit".
  for (const char* stored : {"0", "-5"}) {
    settings.values["local_attach_max_bytes"] = stored;
    EXPECT_EQ(CapMaxBytes(SettingInt64("local_attach_max_bytes", 8388608)), 8388608);
  }
  settings.values["local_attach_max_bytes"] = "99999999";
  // The general limit is capped at 32 MiB whatever the setting says; media has a higher cap, 64
  // MiB, checked next.
  EXPECT_EQ(CapMaxBytes(SettingInt64("local_attach_max_bytes", 8388608)), 33554432);
  settings.values["local_media_max_bytes"] = "100000000";
  EXPECT_EQ(MediaMaxBytes(), 67108864);
  settings.values["attach_rate_user_per_hour"] = "-1";
  // Here a negative value falls back to the default of 120, while 0 is a valid setting and is kept
  // as 0.
  EXPECT_EQ(RateUserPerHour(), 120);
  settings.values["attach_rate_user_per_hour"] = "0";
  EXPECT_EQ(RateUserPerHour(), 0);
  settings.values["attach_orphan_grace_hours"] = "abc";
  EXPECT_EQ(OrphanGraceHours(), 48);
}

TEST(DriverRegistry, ActiveDriverFollowsTheSetting) {
  FakeSettings settings;
  // Registers the built-in drivers; the lookups by name below rely on it.
  InitBuiltin();
  // Blanks and upper case in the stored name are ignored when the driver is looked up.
  settings.values["attach_driver"] = "  R2 ";
  auto r2 = GetActive();
  ASSERT_TRUE(r2.ok());
  EXPECT_EQ((*r2)->Name(), "r2");
  EXPECT_FALSE((*r2)->Enabled());  // registered, but not configured in this build
  settings.values["attach_driver"] = "";
  EXPECT_EQ((*GetActive())->Name(), "local");
  // This name gets a message of its own saying the driver was taken offline, while an unknown name
  // such as ftp is reported as not registered.
  settings.values["attach_driver"] = "VELTHORN";
  EXPECT_NE(GetActive().error().message().find("Graflo 驱动已下线"), std::string::npos);
  settings.values["attach_driver"] = "ftp";
  EXPECT_EQ(GetActive().error().message(), "附件驱动未注册: ftp");
  EXPECT_EQ(ErrNotSupported("Init").message(), "Init 不支持");
  EXPECT_EQ(ErrNotSupported("").message(), "操作不支持");
  auto names = RegisteredNames();
  EXPECT_EQ(names.size(), 3u);
  // The unconfigured remote drivers never claim an upload.
  StringReader reader(kPNG);
  CallContext ctx;
  EXPECT_FALSE(Get("quarnel")->UploadLocal(ctx, 1, "a.png", reader, 64).ok());
  EXPECT_FALSE(Get("r2")->Init(ctx, 1, {}).ok());
  EXPECT_FALSE(Get("quarnel")->Merge(ctx, 1, "t", "a.png", "").ok());
}

}  // namespace
}  // namespace nb::attach_test

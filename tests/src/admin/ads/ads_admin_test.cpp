// The ads endpoint and page: the creative validation table (titles, slots, kinds, weights,
// schedules, boards, addresses and HTML), the operations, and the served bundle that every
// change drops so that the next page view shows it.
#include "admin/ads/ads_admin.h"

#include <gtest/gtest.h>

#include <string>

#include "site/ads/ads.h"
#include "tests/src/admin/console/console_fixture.h"

namespace nb::console_test {
namespace {

using Fields = http::Values;

// Drives the ads endpoint with forms and checks the result in three places: the reply, the stored
// row, and the ads a home page would load. Most tests start from creative(), a form that passes,
// and change a few fields, so a refusal can be traced to those fields. made() posts such a form
// and hands back the new id, which stored() turns into a row. The cached ad bundle outlives a
// single request, so it is dropped around each test to keep one test's ads out of another.
class AdsAdminTest : public ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    InvalidateAdCache();
  }
  void TearDown() override {
    InvalidateAdCache();
    ConsoleTest::TearDown();
  }

  // A text creative that passes; `changes` replace or add fields.
  static Fields creative(const Fields& changes = {}) {
    Fields form = {{"op", {"create"}},
                   {"title", {"Harbour tours"}},
                   {"slot_key", {"feed_aside_card"}},
                   {"media_type", {"text"}},
                   {"text_body", {"Sail with us"}},
                   {"link_url", {"https://tours.example.com/"}}};
    // Assigning replaces the whole value list of a field, so a changed field is sent once and not
    // twice. It also lets a caller swap the operation, as the update cases do.
    for (const auto& [name, values] : changes) form[name] = values;
    return form;
  }
  int64_t creatives() { return count("SELECT COUNT(*) FROM nb_ad_creatives"); }
  Value stored(int64_t id) {
    auto rows = db_.Query("SELECT * FROM nb_ad_creatives WHERE id = " + std::to_string(id));
    // A failed query and a missing row both give an empty object, so a comparison on a field fails
    // instead of reading past an empty result.
    return rows && !rows->empty() ? rows->front() : Value::object();
  }
  int64_t made(const Fields& changes = {}) {
    Reply reply = api("ads", creative(changes));
    EXPECT_TRUE(reply.ok()) << reply.res.body;
    // The id falls back to 0 when the reply has none, which is why callers test for more than 0.
    return reply.body["data"].value("id", int64_t{0});
  }
  // The ads a visitor's home page would get.
  Value homeAds() {
    http::Request req = request("/", "", "");
    // Asks only for the slot that creative() fills, so an empty result means that slot has nothing
    // to show.
    return LoadAds(*app_, req, {"feed_aside_card"}, 0);
  }
};

TEST_F(AdsAdminTest, CreativeRefusalsStoreNothing) {
  std::string han128, han129;
  // Each of these characters is three bytes, so 128 of them are 384 bytes. The longer title is
  // refused and this one accepted, which shows the limit counts characters.
  for (int i = 0; i < 128; ++i) han128 += "广";
  han129 = han128 + "告";
  // A real board gives the table an id to step away from: board + 100 is well formed but matches
  // no board.
  const int64_t board = addBoard("dock");
  // An empty message means only the code is checked. A title of "<b> </b>" fails like an empty one
  // because nothing but a blank is left without its tags. Links are judged after decoding, so
  // "java&#115;cript:" is refused just as the plain spelling is, and the same holds for
  // "&#46;&#46;" in an image path. The end of a schedule must lie after its start, so 2000 to 2000
  // is refused too.
  const struct {
    Fields changes;
    int code;
    std::string message;
  } cases[] = {
      // titles
      {{{"title", {""}}}, 400, en("api.t095")},
      {{{"title", {"<b> </b>"}}}, 400, en("api.t095")},
      {{{"title", {han129}}}, 400, en("api.t095")},
      {{{"title", {"bad \xff"}}}, 400, ""},
      // slots and kinds
      {{{"slot_key", {"nowhere"}}}, 400, en("api.t092")},
      {{{"slot_key", {""}}}, 400, en("api.t092")},
      {{{"media_type", {"video"}}}, 400, en("api.t096")},
      {{{"media_type", {"Text"}}}, 400, en("api.t096")},
      // weights and schedules
      {{{"weight", {"10001"}}}, 400, en("api.t097")},
      {{{"start_at", {"2000"}}, {"end_at", {"2000"}}}, 400, en("api.s471")},
      {{{"start_at", {"3000"}}, {"end_at", {"2000"}}}, 400, en("api.s471")},
      {{{"end_at", {"99999999999"}}}, 400, en("api.s471")},
      // boards
      {{{"board_id", {std::to_string(board + 100)}}}, 400, en("api.t098")},
      {{{"board_id", {"-5"}}}, 400, en("api.t098")},
      {{{"board_id", {"dock"}}}, 400, en("api.t098")},
      // text creatives
      {{{"text_body", {""}}}, 400, en("api.t101")},
      {{{"text_body", {std::string(256, 't')}}}, 400, en("api.t101")},
      {{{"link_url", {""}}}, 400, en("api.t100")},
      // links: only absolute http(s), also once references are decoded and controls dropped
      {{{"link_url", {"/board/dock"}}}, 400, en("api.t100")},
      {{{"link_url", {"//evil.example/"}}}, 400, en("api.t100")},
      {{{"link_url", {"javascript:alert(1)"}}}, 400, en("api.t100")},
      {{{"link_url", {"java&#115;cript:alert(1)"}}}, 400, en("api.t100")},
      {{{"link_url", {"jav\tascript:alert(1)"}}}, 400, en("api.t100")},
      {{{"link_url", {"\x01javascript:alert(1)"}}}, 400, en("api.t100")},
      {{{"link_url", {"ftp://files.example/"}}}, 400, en("api.t100")},
      {{{"link_url", {"https://"}}}, 400, en("api.t100")},
      {{{"link_url", {"/attach/a.png"}}}, 400, en("api.t100")},
      {{{"link_url", {"https://x.example/" + std::string(495, 'a')}}}, 400, en("api.t100")},
      // images
      {{{"media_type", {"image"}}, {"image_url", {"data:image/png;base64,AAAA"}}},
       400,
       en("api.t099")},
      {{{"media_type", {"image"}}, {"image_url", {"/attach/../config.json"}}}, 400, en("api.t099")},
      {{{"media_type", {"image"}}, {"image_url", {"/attach/&#46;&#46;/config.json"}}},
       400,
       en("api.t099")},
      {{{"media_type", {"image"}}, {"image_url", {"/ATTACH/a.png"}}}, 400, en("api.t099")},
      {{{"media_type", {"image"}}, {"image_url", {"img/a.png"}}}, 400, en("api.t099")},
      {{{"media_type", {"image"}},
        {"image_url", {"https://cdn.example/a.png"}},
        {"link_url", {"vbscript:x"}}},
       400,
       en("api.t100")},
      // HTML: refused when saved, with the check's own reason
      {{{"media_type", {"html"}}, {"html_body", {"<p>Hi</p><SCRIPT >x()</script>"}}},
       400,
       en("api.t102") + "不允许使用 script 标签"},
      {{{"media_type", {"html"}}, {"html_body", {"  "}}},
       400,
       en("api.t102") + "HTML 内容不能为空"},
      {{{"media_type", {"html"}}, {"html_body", {"<a href=\"x\" onclick=\"y()\">a</a>"}}},
       400,
       en("api.t102") + "不允许内联事件属性"},
      {{{"media_type", {"html"}}, {"html_body", {"<iframe src=\"https://x.example\"></iframe>"}}},
       400,
       en("api.t102") + "不允许使用禁用的 HTML 标签"},
      {{{"media_type", {"html"}}, {"html_body", {"<img src=\"img/a.png\" alt=\"\">"}}},
       400,
       en("api.t102") + "资源 URL 须为 http(s)、// 或站内相对路径"},
      {{{"media_type", {"html"}}, {"html_body", {"<a href=\"&#106;avascript:x\">a</a>"}}}, 400, ""},
      {{{"media_type", {"html"}}, {"html_body", {std::string(16385, 'h')}}},
       400,
       en("api.t102") + "内容超过长度上限（16384 字符）"},
      {{{"media_type", {"html"}}, {"html_body", {"<b>ok</b>"}}, {"link_url", {"mailto:a@b"}}},
       400,
       en("api.t103")},
      // updates
      {{{"op", {"update"}}}, 400, en("api.t093")},
      {{{"op", {"update"}}, {"id", {"abc"}}}, 400, en("api.t093")},
      {{{"op", {"update"}}, {"id", {"999"}}}, 404, en("api.t104")},
  };
  for (const auto& c : cases) {
    Reply reply = api("ads", creative(c.changes));
    // Labels a failure with the first changed field, since many rows share the same code and
    // message.
    const std::string what = c.changes.begin()->first + "=" + c.changes.begin()->second.front();
    EXPECT_EQ(reply.code(), c.code) << what << " " << reply.res.body;
    if (!c.message.empty()) EXPECT_EQ(reply.message(), c.message) << what;
  }
  // One count after the loop covers the whole table: no refused form, create or update, may leave
  // a row behind.
  EXPECT_EQ(creatives(), 0);

  // The edges that pass.
  EXPECT_GT(made({{"title", {han128}}}), 0);
  // One above this, 10001, is refused in the table and not cut down to the maximum.
  EXPECT_GT(made({{"weight", {"10000"}}}), 0);
  EXPECT_GT(made({{"link_url", {"https://x.example/" + std::string(494, 'a')}}}), 0);
  // Plain text without a tag is valid HTML here, so only the length is tested: 16384 passes and
  // 16385 is refused.
  EXPECT_GT(made({{"media_type", {"html"}}, {"html_body", {std::string(16384, 'h')}}}), 0);
}

TEST_F(AdsAdminTest, StoredCreativesKeepOnlyWhatTheirKindUses) {
  const int64_t board = addBoard("dock");
  const int64_t id = made({{"title", {"<b>Boats</b> &amp; <i>oars</i>"}},
                           {"weight", {"0"}},
                           {"start_at", {"-5"}},
                           {"end_at", {"1000"}},
                           {"board_id", {std::to_string(board)}},
                           {"image_url", {"https://cdn.example/a.png"}}});
  // The form mixes values that are stored as sent with values that are corrected, and the row
  // shows which is which. Corrected values raise no error, unlike the refusals in the test above.
  Value row = stored(id);
  // Tags are removed and the reference is decoded, so the column holds plain text and whoever
  // prints it has to escape it.
  EXPECT_EQ(row["title"], "Boats & oars");
  // A weight of 0 is replaced by the default of 100, so it cannot be used to silence a creative.
  EXPECT_EQ(AsInt64(row["weight"]), 100);
  // A negative start becomes 0, and the end of 1000 still lies after it.
  EXPECT_EQ(AsInt64(row["start_at"]), 0);
  EXPECT_EQ(AsInt64(row["end_at"]), 1000);
  EXPECT_EQ(AsInt64(row["board_id"]), board);
  EXPECT_EQ(AsInt64(row["status"]), 1);  // no status field: on
  EXPECT_EQ(row["image_url"], "");       // a text creative keeps no image
  EXPECT_EQ(AsString(row["html_body"]), "");

  // Text, an empty field and a negative number all take the default too; only a weight that is too
  // large is an error.
  for (const char* weight : {"word", "", "-3"}) {
    EXPECT_EQ(AsInt64(stored(made({{"weight", {weight}}}))["weight"]), 100) << weight;
  }
  // An end of 0 means no end, so a start of 2000 passes although it is the larger number.
  EXPECT_EQ(AsInt64(stored(made({{"start_at", {"2000"}}, {"end_at", {"0"}}}))["start_at"]), 2000);
  // A status that is present but not recognised as on switches the creative off, while a missing
  // one leaves it on.
  EXPECT_EQ(AsInt64(stored(made({{"status", {"off"}}}))["status"]), 0);

  // An HTML creative may leave link_url empty, which a text creative may not. The image and text
  // fields are sent on purpose, to show that they are dropped and do not linger in the row.
  const int64_t html = made(
      {{"media_type", {"html"}},
       {"html_body", {"  <a href=\"https://x.example\"><img src=\"/static/a.png\" alt=\"\"></a> "}},
       {"link_url", {""}},
       {"image_url", {"https://cdn.example/a.png"}},
       {"text_body", {"ignored"}}});
  Value h = stored(html);
  // Only the blanks around the markup are trimmed; the markup itself is stored unchanged.
  EXPECT_EQ(h["html_body"],
            "<a href=\"https://x.example\"><img src=\"/static/a.png\" alt=\"\"></a>");
  EXPECT_EQ(h["link_url"], "");
  EXPECT_EQ(h["image_url"], "");
  EXPECT_EQ(h["text_body"], "");

  const int64_t image = made({{"media_type", {"image"}},
                              {"image_url", {" /attach/2024/a.png "}},
                              {"text_body", {"ignored"}}});
  // Image addresses may be paths under /attach/, whereas the same kind of path is refused as a
  // link.
  EXPECT_EQ(stored(image)["image_url"], "/attach/2024/a.png");
  EXPECT_EQ(stored(image)["text_body"], "");

  // An update rewrites the fields and keeps the counters.
  exec("UPDATE nb_ad_creatives SET impressions = 7, clicks = 3 WHERE id = " + std::to_string(id));
  // Built from creative() again, so the board given at creation is left out of this form.
  Fields update = creative({{"op", {"update"}},
                            {"id", {std::to_string(id)}},
                            {"title", {"Renamed"}},
                            {"weight", {"5"}}});
  Reply saved = api("ads", update);
  ASSERT_TRUE(saved.ok()) << saved.res.body;
  EXPECT_EQ(saved.body["data"].value("id", int64_t{0}), id);
  EXPECT_EQ(saved.message(), en("admin_appearance.s022"));
  // Saving the same values again is no failure.
  EXPECT_TRUE(api("ads", update).ok());
  row = stored(id);
  EXPECT_EQ(row["title"], "Renamed");
  EXPECT_EQ(AsInt64(row["impressions"]), 7);
  EXPECT_EQ(AsInt64(row["clicks"]), 3);
  // An update writes the full set of fields: the board missing from the form goes back to 0 and
  // does not keep its old value. A caller must therefore send every field it wants to keep.
  EXPECT_EQ(AsInt64(row["board_id"]), 0);
}

TEST_F(AdsAdminTest, OperationsSwitchesSlotsStatusAndDelete) {
  // The code separates two kinds of bad id: 400 when it cannot be an id at all, such as "0" or
  // "x", and 404 when it is well formed but has no row. Operation names are case-sensitive, so
  // "Status" is unknown.
  const struct {
    Fields form;
    int code;
    std::string message;
  } refusals[] = {
      {{{"op", {"Status"}}}, 400, en("api.t024")},
      {{{"op", {""}}}, 400, en("api.t024")},
      {{{"op", {"slot_status"}}, {"slot_key", {" "}}}, 400, en("api.t091")},
      {{{"op", {"slot_status"}}, {"slot_key", {"nowhere"}}}, 404, en("api.t092")},
      {{{"op", {"status"}}, {"id", {"0"}}}, 400, en("api.t093")},
      {{{"op", {"status"}}, {"id", {"999"}}}, 404, en("api.t094")},
      {{{"op", {"delete"}}, {"id", {"x"}}}, 400, en("api.t093")},
      {{{"op", {"delete"}}, {"id", {"999"}}}, 404, en("api.t094")},
  };
  for (const auto& r : refusals) {
    Reply reply = api("ads", r.form);
    EXPECT_EQ(reply.code(), r.code) << reply.res.body;
    EXPECT_EQ(reply.message(), r.message);
  }

  // Zero, negative and non-numeric positions fall back to 5, while 99 is cut to the maximum of 50.
  // Blanks around a number are ignored.
  const struct {
    const char* sent;
    const char* stored;
  } positions[] = {{"0", "5"}, {"word", "5"}, {"99", "50"}, {" 12 ", "12"}, {"-4", "5"}};
  for (const auto& p : positions) {
    Reply saved = api("ads", {{"op", {"settings"}},
                              {"ads_enabled", {"on"}},
                              {"ads_admin_placeholders", {"yes"}},
                              {"ads_list_inline_after", {p.sent}}});
    ASSERT_TRUE(saved.ok()) << saved.res.body;
    EXPECT_EQ(setting("ads_list_inline_after"), p.stored) << p.sent;
  }
  // Of the three switches only "on" was understood: "yes" is stored as off, and so is
  // ads_hide_for_logged_in, which the form never sent. Saving the settings thus rewrites switches
  // that are absent from the form.
  EXPECT_EQ(setting("ads_enabled"), "1");
  EXPECT_EQ(setting("ads_admin_placeholders"), "0");
  EXPECT_EQ(setting("ads_hide_for_logged_in"), "0");

  // The status operation without a status switches off; the same status again still answers.
  const int64_t id = made();
  // The blanks around the operation name are trimmed before it is matched.
  Reply off = api("ads", {{"op", {" status "}}, {"id", {std::to_string(id)}}});
  ASSERT_TRUE(off.ok()) << off.res.body;
  EXPECT_EQ(AsInt64(stored(id)["status"]), 0);
  EXPECT_TRUE(api("ads", {{"op", {"status"}}, {"id", {std::to_string(id)}}}).ok());
  ASSERT_TRUE(api("ads", {{"op", {"slot_status"}}, {"slot_key", {"thread_after_body"}}}).ok());
  // The query selects the status column itself, so the 0 is the slot's state and not a number of
  // rows.
  EXPECT_EQ(count("SELECT status FROM nb_ad_slots WHERE slot_key = 'thread_after_body'"), 0);
  EXPECT_TRUE(api("ads", {{"op", {"slot_status"}}, {"slot_key", {"thread_after_body"}}}).ok());

  Reply gone = api("ads", {{"op", {"delete"}}, {"id", {std::to_string(id)}}});
  ASSERT_TRUE(gone.ok());
  EXPECT_EQ(gone.message(), en("api.s313"));
  EXPECT_EQ(creatives(), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_mod_logs"), 0);  // ads write no moderation log
}

TEST_F(AdsAdminTest, EveryChangeShowsOnTheNextPageView) {
  EXPECT_TRUE(homeAds().empty());  // the empty bundle is now cached
  const int64_t id = made();
  // The empty bundle cached above would still be served here if creating an ad did not drop it.
  Value ads = homeAds();
  ASSERT_TRUE(ads.contains("feed_aside_card")) << ads.dump();
  EXPECT_EQ(ads["feed_aside_card"]["TextBody"], "Sail with us");
  // The visitor's link goes through the site's own redirect with the creative's id, not straight
  // to link_url.
  EXPECT_EQ(ads["feed_aside_card"]["ClickURL"], "/r/ad/" + std::to_string(id));

  // The creative's own status is untouched here, so the empty page that follows comes from the
  // slot alone, and switching the slot back on is enough to bring the ad back.
  ASSERT_TRUE(
      api("ads", {{"op", {"slot_status"}}, {"slot_key", {"feed_aside_card"}}, {"status", {"0"}}})
          .ok());
  EXPECT_TRUE(homeAds().empty());
  ASSERT_TRUE(
      api("ads", {{"op", {"slot_status"}}, {"slot_key", {"feed_aside_card"}}, {"status", {"1"}}})
          .ok());
  EXPECT_FALSE(homeAds().empty());
  ASSERT_TRUE(
      api("ads",
          creative({{"op", {"update"}}, {"id", {std::to_string(id)}}, {"text_body", {"New text"}}}))
          .ok());
  EXPECT_EQ(homeAds()["feed_aside_card"]["TextBody"], "New text");
  // The main switch hides the ad although its slot and its creative are both still on.
  ASSERT_TRUE(api("ads", {{"op", {"settings"}}, {"ads_enabled", {"0"}}}).ok());
  EXPECT_TRUE(homeAds().empty());
  ASSERT_TRUE(api("ads", {{"op", {"settings"}}, {"ads_enabled", {"1"}}}).ok());
  ASSERT_TRUE(api("ads", {{"op", {"delete"}}, {"id", {std::to_string(id)}}}).ok());
  EXPECT_TRUE(homeAds().empty());
}

TEST_F(AdsAdminTest, ThePageListsSlotsAndCreatives) {
  // The references are decoded when the title is stored and escaped again when the page prints it,
  // so the same text appears below. Tags have to be stripped before decoding, or "<tours>" would
  // be lost as a tag.
  made({{"title", {"Harbour &lt;tours&gt;"}}});
  http::Response res = page("/admin/ads", cookieOf(admin_));
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_TRUE(has(res, "Harbour &lt;tours&gt;"));
  EXPECT_TRUE(has(res, "value=\"feed_aside_card\""));
  // The listed creative comes with its own edit form, which posts the update operation.
  EXPECT_TRUE(has(res, "name=\"op\" value=\"update\""));
  // Viewing the page is itself recorded, as the latest act.
  EXPECT_EQ(acts().back(), "view:ads");
}

}  // namespace
}  // namespace nb::console_test

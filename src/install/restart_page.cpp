// The 503 page of a site that is installed while this process still runs without a database.
#include "core/i18n/i18n.h"
#include "core/web/product.h"
#include "install/bundles.h"
#include "install/install.h"
#include "install/install_steps.h"

namespace nb {
namespace install_detail {
namespace {

// Builds the page shown when the site is installed but this process has no database. The language
// comes from the request's cookies or the default locale and selects one of two built-in text
// sets, which are escaped and joined with an inline style into one HTML string. Texts and style
// are compiled in because language packs and templates load only after the restart the page asks
// for.
struct RestartTexts {
  const char* title;
  const char* message;
  const char* button;
};

constexpr RestartTexts kEnglish = {
    "Restart Required",
    "Installation completed successfully, but the application must be restarted before it can "
    "work normally (language packs, database, and templates load only after restart).\n\n"
    "Please stop the current process and start it again (for example, run start.bat again).",
    "Got it"};

constexpr RestartTexts kChinese = {
    "需要重启服务",
    "安装已成功，但必须重启项目服务后才能正常使用（语言包、数据库连接与模板均在重启后加载）。\n\n"
    "请停止当前进程后重新启动（例如再次运行 start.bat）。",
    "我知道了"};

constexpr const char* kRestartStyle =
    "*{box-sizing:border-box}"
    "body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;"
    "padding:1.5rem;font-family:system-ui,-apple-system,\"Segoe UI\",Roboto,\"Helvetica Neue\","
    "Arial,\"Noto Sans\",\"PingFang SC\",\"Microsoft YaHei\",sans-serif;background:#f4f6fb;"
    "color:#1a1a2e}"
    ".card{max-width:32rem;width:100%;background:#fff;border:1px solid #e2e8f0;"
    "border-radius:12px;box-shadow:0 10px 30px rgba(15,23,42,.08);padding:2rem}"
    "h1{margin:0 0 1rem;font-size:1.5rem}"
    "p{margin:0 0 1.5rem;color:#334155;line-height:1.55}"
    "button{background:#002FA7;color:#fff;border:0;border-radius:8px;padding:.6rem 1.4rem;"
    "font-size:1rem;cursor:pointer}"
    "button:hover{background:#00248a}";

// The page's own escaping, in this order: & < > and the double quote.
std::string escapePageText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // One pass over the input, so the "&" of an entity just written is not escaped again: "<" gives
  // "&lt;", not "&amp;lt;".
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// Takes text that is already escaped. In the reverse order the <br> tags would be escaped and
// shown as text. The blank line in the messages, "\n\n", becomes "<br><br>".
std::string withLineBreaks(const std::string& escaped) {
  std::string out;
  for (char c : escaped) {
    if (c == '\n') {
      out += "<br>";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string restartPage(const std::string& lang_attr, const RestartTexts& texts) {
  std::string title = escapePageText(texts.title);
  return "<!DOCTYPE html>\n<html lang=\"" + escapePageText(lang_attr) +
         "\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
         title + "</title>\n<style>" + kRestartStyle + "</style>\n</head>\n<body>\n" +
         "<main class=\"card\">\n<h1>" + title + "</h1>\n<p>" +
         withLineBreaks(escapePageText(texts.message)) + "</p>\n" +
         "<button type=\"button\" onclick=\"location.reload()\">" + escapePageText(texts.button) +
         "</button>\n</main>\n</body>\n</html>\n";
}

// A missing cookie gives an empty string, which the caller treats as no choice and moves on to the
// next source.
std::string cookieLang(const Request& req, std::string_view name) {
  auto value = req.cookie(name);
  return value ? InstallLangFolder(*value) : "";
}

}  // namespace

std::string resolveRestartPromptLang(const Request* req) {
  // Worked out first because it serves both a null request and a request whose cookies name no
  // language.
  std::string fallback = InstallLangFolder(GetDefaultLocale());
  if (fallback.empty()) fallback = "en";
  if (!req) return fallback;
  // The order is the priority: the installer's own cookie wins over the general lang cookie.
  for (std::string_view cookie : {"nb_install_lang", "lang"}) {
    std::string lang = cookieLang(*req, cookie);
    if (!lang.empty()) return lang;
  }
  return fallback;
}

}  // namespace install_detail

void ServeInstallRestartRequired(App&, http::Request& req, http::Response& res) {
  std::string lang = install_detail::resolveRestartPromptLang(&req);
  // There are only two text sets, so every language other than "en" gets the Chinese one.
  const auto& texts =
      InstallLangFolder(lang) == "en" ? install_detail::kEnglish : install_detail::kChinese;
  // The button reloads the same address, so a stored copy must not hide the site once it has been
  // restarted.
  res.setHeader("Cache-Control", "no-store");
  res.html(503, install_detail::restartPage(HTMLLangAttr(lang), texts));
}

}  // namespace nb

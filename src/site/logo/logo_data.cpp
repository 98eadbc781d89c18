#include "core/web/text.h"
#include "site/logo/logo.h"

namespace nb {
namespace {

constexpr const char* kDefaultIconColor = "#002fa7";
constexpr const char* kDefaultIconShape = "square";
constexpr int64_t kDefaultIconSize = 28;
constexpr int64_t kDefaultFontSize = 16;

void putSurface(Value& data, const std::string& prefix, const std::string& text) {
  data[prefix + "Type"] = "text";
  data[prefix + "URL"] = "";
  data[prefix + "Text"] = text;
  data[prefix + "Icon"] = "";
  data[prefix + "IconColor"] = kDefaultIconColor;
  data[prefix + "IconShape"] = kDefaultIconShape;
  data[prefix + "IconSize"] = kDefaultIconSize;
  data[prefix + "FontSize"] = kDefaultFontSize;
  data[prefix + "TextColor"] = "";
}

void putFavicon(Value& data) {
  data["FaviconHref"] = "/favicon.ico";
  data["FaviconType"] = "image/x-icon";
  data["FaviconURL"] = "";
  data["FaviconCustom"] = false;
  data["FaviconRevision"] = int64_t{0};
}

}  // namespace

void injectLogoData(Value& data) {
  if (!data.is_object()) return;
  auto site_name = data.find("SiteName");
  const bool named = site_name != data.end() && site_name->is_string();
  const std::string text = named ? trim(site_name->get<std::string>()) : "";
  putSurface(data, "Logo", text);
  data["LogoCustom"] = false;
  data["LogoFormType"] = "text";
  data["LogoFormImage"] = "";
  data["LogoFormText"] = text;
  putSurface(data, "UserLogo", text);
  data["UserLogoConfigured"] = false;
  putFavicon(data);
}

}  // namespace nb

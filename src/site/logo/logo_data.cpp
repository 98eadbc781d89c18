/*
 * Turns the stored logo and favicon settings into the keys that page templates read. The site
 * surface is resolved first, because an unconfigured member surface borrows its style, address and
 * text. Image surfaces whose address is refused are shown as text. The console form of a
 * configured member logo is filled from the raw settings rather than from the resolved surface.
 */
#include "core/db/settings.h"
#include "core/web/product.h"
#include "core/web/text.h"
#include "site/logo/favicon.h"
#include "site/logo/logo.h"

namespace nb {
namespace {

// Returns values ready for display. Sizes are parsed first and clamped after: for the icon, "abc"
// gives 28, "0" gives 28 and "100" gives 48.
LogoSurface loadSiteLogoSurface() {
  LogoSurface s;
  s.type = trim(GetSetting("logo_type", "text")) == "image" ? "image" : "text";
  s.logo = trim(GetSetting("logo", ""));
  s.icon = NormalizeLogoIcon(GetSetting("logo_icon", ""));
  s.icon_color = NormalizeLogoIconColor(GetSetting("logo_icon_color", ""));
  s.icon_shape = NormalizeLogoIconShape(GetSetting("logo_icon_shape", ""));
  s.icon_size = clampLogoIconSize(ParseLogoSizeInt(GetSetting("logo_icon_size", ""), 28));
  s.font_size = clampLogoFontSize(ParseLogoSizeInt(GetSetting("logo_font_size", ""), 16));
  s.text_color = NormalizeLogoTextColor(GetSetting("logo_text_color", ""));
  return s;
}

// Writes the same six keys for both surfaces, so "Logo" yields "LogoIcon" and "UserLogo" yields
// "UserLogoIcon".
void putStyle(Value& data, const std::string& prefix, const LogoSurface& s) {
  data[prefix + "Icon"] = s.icon;
  data[prefix + "IconColor"] = s.icon_color;
  data[prefix + "IconShape"] = s.icon_shape;
  data[prefix + "IconSize"] = s.icon_size;
  data[prefix + "FontSize"] = s.font_size;
  data[prefix + "TextColor"] = s.text_color;
}

// The console form's values of a configured member surface.
void putUserForm(Value& data, const LogoSurface& raw, const std::string& site_text) {
  const bool image = trim(raw.type) == "image";
  data["UserLogoFormType"] = image ? "image" : "text";
  // For an image surface raw.logo holds an address, so the text field is offered the site's text
  // instead.
  data["UserLogoFormText"] = image ? site_text : trim(raw.logo);
  data["UserLogoFormImage"] = image ? NormalizeLogoImageURL(raw.logo) : "";
  data["UserLogoFormIcon"] = NormalizeLogoIcon(raw.icon);
  data["UserLogoFormIconColor"] = NormalizeLogoIconColor(raw.icon_color);
  data["UserLogoFormIconShape"] = NormalizeLogoIconShape(raw.icon_shape);
  data["UserLogoFormIconSize"] = clampLogoIconSize(raw.icon_size);
  data["UserLogoFormFontSize"] = clampLogoFontSize(raw.font_size);
  data["UserLogoFormTextColor"] = NormalizeLogoTextColor(raw.text_color);
}

void putFavicon(Value& data) {
  auto [href, type] = FaviconHrefForHTML();
  const std::string url = EffectiveFaviconURL();
  data["FaviconHref"] = href;
  data["FaviconType"] = type;
  data["FaviconURL"] = url;
  data["FaviconCustom"] = !url.empty();
  data["FaviconRevision"] = EffectiveFaviconRevision();
}

}  // namespace

void injectLogoData(Value& data) {
  if (!data.is_object()) return;
  auto site_name = data.find("SiteName");
  const bool named = site_name != data.end() && site_name->is_string();
  const std::string site_text = EffectiveSiteLogo(named ? trim(site_name->get<std::string>()) : "");

  LogoSurface site = loadSiteLogoSurface();
  // Keeps the stored value before the fallback below clears site.logo; the custom flag and the
  // member surface still need it.
  const std::string stored_logo = site.logo;
  std::string address;
  if (site.type == "image") {
    address = NormalizeLogoImageURL(site.logo);
    if (address.empty()) {
      site.type = "text";
      site.logo.clear();
    }
  }
  const std::string logo_text =
      site.type == "image" ? site_text : ResolveDisplayLogoText(site.logo);
  const bool custom = site.type == "image" ? !address.empty()
                                           : (!stored_logo.empty() || !site.icon.empty());

  data["LogoType"] = site.type;
  data["LogoURL"] = address;
  data["LogoText"] = logo_text;
  putStyle(data, "Logo", site);
  data["LogoCustom"] = custom;
  data["LogoFormType"] = site.type;
  data["LogoFormImage"] = address;
  data["LogoFormText"] = logo_text;

  // The member surface resolves its own address from the stored value, while the type already
  // reflects the site's fallback to text.
  LogoSurface site_record = site;
  site_record.logo = stored_logo;
  const LogoSurface user_raw = loadUserLogoSurfaceRaw();
  const bool user_configured = UserLogoConfigured(user_raw);
  LogoSurface user = EffectiveUserLogo(site_record, user_raw);
  std::string user_address;
  if (user.type == "image") {
    user_address = NormalizeLogoImageURL(user.logo);
    if (user_address.empty()) user.type = "text";
  }
  // An image surface takes the site's text and a configured text surface its own. An unconfigured
  // text surface repeats the text already resolved for the site logo.
  std::string user_text = logo_text;
  if (user.type == "image") {
    user_text = site_text;
  } else if (user_configured) {
    user_text = ResolveDisplayLogoText(user.logo);
  }
  data["UserLogoConfigured"] = user_configured;
  data["UserLogoType"] = user.type;
  data["UserLogoURL"] = user.type == "image" ? user_address : "";
  data["UserLogoText"] = user_text;
  putStyle(data, "UserLogo", user);
  // The form keys exist only for a configured surface, so a template must test UserLogoConfigured
  // before relying on them.
  if (user_configured) putUserForm(data, user_raw, site_text);
  putFavicon(data);
}

}  // namespace nb

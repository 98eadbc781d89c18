#include "site/nav/nav.h"

namespace nb {

std::vector<FooterNavLink> ResolveFooterNavLinks(std::string_view) { return {}; }

Value footerNavLinksValue(const std::vector<FooterNavLink>& links) {
  Value list = Value::array();
  for (const FooterNavLink& link : links) {
    list.push_back({{"Stem", link.Stem},
                    {"Label", link.Label},
                    {"URL", link.URL},
                    {"External", link.External}});
  }
  return list;
}

}  // namespace nb

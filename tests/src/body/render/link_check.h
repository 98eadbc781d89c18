#pragma once
// Judges rendered bodies the way a browser reads them (an HTML5 parse): which links could hand
// the opened page the forum tab or go without the site's rel, and which attributes a page
// script could take for one of its own hooks.
#include <string>
#include <string_view>
#include <vector>

namespace nb::testing_support {

struct LinkFinding {
  std::vector<std::string> problems;  // one line each, empty when every link is fine
  int links = 0;                      // anchors that lead away from the page
};

// Every anchor whose href is not a fragment must carry rel "nofollow", "ugc" and "noopener";
// no anchor may carry rel "opener"; any target needs "noopener"; area, form and base elements,
// which can navigate too, must not be there at all.
LinkFinding linkProblems(std::string_view html);

// Attributes a page script could find: any data attribute other than an image's data-src,
// data-original and data-attach-key, and an id or name outside the body's own space.
std::vector<std::string> pageHooks(std::string_view html);

}  // namespace nb::testing_support

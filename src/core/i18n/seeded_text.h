#pragma once
// The names and descriptions the set-up gives its category and board, and the site's
// description and keywords, as a page's language says them. A text the operator wrote is shown
// as written; one that still equals the set-up's text (in either of its languages) follows the
// reader.
#include <string>
#include <initializer_list>
#include <string_view>

#include "platform/base/json.h"

namespace nb {

// The pack's wording of `stored` in `lang` when it is one of the set-up's texts, else `stored`.
std::string seededTextIn(std::string_view lang, std::string_view stored);
// The site-wide setting `setting` ("description" or "keywords") stored as `stored`, in `lang`
// while it is still the set-up's text, else `stored`.
std::string seededSettingIn(std::string_view lang, std::string_view setting,
                            std::string_view stored);
// seededTextIn over each of `columns` that `row` holds as a text; other values are left alone.
void wordSeededColumns(std::string_view lang, Value& row,
                       std::initializer_list<std::string_view> columns);

}  // namespace nb

#pragma once
// The texts each kind of page hands its scripts. The console's files of a pack (admin*.json)
// hold the texts of the console's scripts; the public pages get every other file's "js." keys,
// the console its own and the wording of every server answer ("js.said."), which both kinds
// of page show.
#include <string_view>

#include "platform/base/json.h"

namespace nb {

enum class ScriptPages { kPublic, kConsole };

Value buildI18nJS(std::string_view lang, ScriptPages pages);
// The same table as a finished script value, written once per language and kind of page.
Value i18nScriptTable(std::string_view lang, ScriptPages pages);

}  // namespace nb

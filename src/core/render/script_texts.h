#pragma once
// The texts each kind of page hands its scripts. The console's files of a pack (admin*.json)
// hold the texts of the console's scripts; the console gets its own and the wording of every
// server answer ("js.said."). The public pages get every other file's "js." keys, except that
// the wording of the answers to writing (uploads, posts, comments, sign-in and account changes:
// the "js.said." keys of server_messages.json) goes only to the pages whose
// scripts write: the thread, the editor, the member centre and the sign-in forms.
#include <string_view>

#include "platform/base/json.h"

namespace nb {

enum class ScriptPages { kPublic, kWriting, kConsole };

// The kind of public page a template makes, by the scripts it loads: kWriting for the pages that
// load thread.js, editor.js, attach_upload.js, member.js or auth.js, kPublic for the rest.
ScriptPages scriptPagesOf(std::string_view template_name);

Value buildI18nJS(std::string_view lang, ScriptPages pages);
// The same table as a finished script value, written once per language and kind of page.
Value i18nScriptTable(std::string_view lang, ScriptPages pages);

}  // namespace nb

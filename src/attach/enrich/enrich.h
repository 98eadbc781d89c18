#pragma once
// Attachment links and images of a rendered, sanitised body made ready for display: file
// cards, audio and video players, lazily loaded images titled by their file names. The stored
// body never changes; this runs on every display.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "attach/store/attach_rows.h"
#include "core/app/app.h"
#include "core/db/database.h"

namespace nb {

// scope "post" or "comment" with that id, written by `author_id`; the cards' and players' texts
// are in `lang`. Cards, players and image titles show only attachments that `viewer` may see
// (the view rule of serving); the links to any other stay as the author wrote them. Where
// several members' rows name one file, the reader's own row is shown, else the author's.
std::string enrichAttachHTMLScoped(App& app, std::string_view html, std::string_view scope,
                                   int64_t scope_id, int64_t author_id, std::string_view lang,
                                   const AttachViewer& viewer);

// True when enrichAttachHTMLScoped gives the HTML back unchanged whatever the attachment rows
// hold: it has no download or attachment link, no image, no attachment key and no address
// that holdsFreshLinks counts. The answer holds while freshLinkSettings() stays the same.
bool enrichmentLeavesAlone(std::string_view html);

std::string renderFileCardHTML(const Row& row, std::string_view href, std::string_view lang);
// "" when the source is not a safe media address.
std::string renderMediaPlayerHTML(const Row& row, std::string_view source, std::string_view lang);
std::optional<Row> lookupAttachByURL(std::string_view address);
std::string fileTypeIconClass(std::string_view ext);
// The lazy form of one image tag, titled by `attach_name` (the file name of the attachment it
// shows, "" for none) or else by its alternative text.
std::string enrichImgTitleAttrs(std::string_view tag, std::string_view attach_name);

}  // namespace nb

#pragma once
// The S3-compatible object store ("r2"): its client made from the settings, its readiness
// tests, the signing of object links that leave the server, the recognition of object URLs in
// texts, and the two calls the upload path and the console make (chunk relay, connection test).
//
// Signing reads the settings on every call. A link is signed only for the object of an active
// r2 attachment row; any other key (trashed, purged, never uploaded, a chunk) is handed out in
// its stable, unsigned form, so the server never signs arbitrary keys of the bucket.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "attach/store/driver.h"
#include "attach/store/http_urls.h"
#include "core/db/database.h"
#include "platform/base/json.h"
#include "platform/s3/r2_client.h"

namespace nb::attachdrv {

// "client" of the driver: a fresh client from the seven r2_ settings.
Result<s3::R2Client> r2Client();
s3::CallLimits r2Limits(const CallContext& ctx);

// attach_enabled is "1" and the access key, secret, bucket and endpoint are set.
bool R2Enabled();
// The access key, secret, bucket and endpoint are set.
bool r2SignReady();
// Whether links of the key's file class are signed (r2_sign_image / _media / _file not "0").
bool r2SignWanted(std::string_view key);

// The object key an R2 object URL names (HTML entities decoded first), or "".
std::string ObjectKeyFromURL(std::string_view url);
// Whether the attachment row may be handed out signed to the current reader; an empty check
// leaves that to the caller (it has checked the row already).
using SignCheck = std::function<bool(const Row&)>;
// The URL to hand out for an object: a link signed for a quarter of an hour when allowed, else
// its stable form.
std::string SignR2URL(std::string_view key, std::string_view url, const SignCheck& may_sign = {});
// The same link for saving the object as a file: the store answers it with a
// Content-Disposition naming `filename`.
std::string SignR2DownloadURL(std::string_view key, std::string_view url,
                              std::string_view filename);
// The URL to store: the stable form of an R2 URL; any URL loses its query.
std::string StabilizeR2URL(std::string_view url);
std::string StabilizeR2Text(std::string_view text);
// Stable URL -> signed URL for each R2 link of a text (each signed once).
Value BuildR2SignedMap(std::string_view text, const SignCheck& may_sign = {});
// A rendered fragment with its R2 links freshly signed (and HTML-escaped), those of rows that
// `may_sign` refuses left in their stable form.
std::string ResignR2HTML(std::string_view html, const SignCheck& may_sign = {});

// PUT of one chunk to a presigned upload URL (120 s limit, no redirects).
Error PutChunkToPresignedURL(const CallContext& ctx, const std::string& url,
                             std::string_view bytes);
// The exact origins the browser reaches the store on: the endpoint's, and the public base's when
// one is set. The page's content security policy allows them for uploads and images.
std::vector<std::string> R2BrowserOrigins();
// The collector's sweep: chunked uploads past their expiry lose their staging objects.
// Answers how many tasks ended.
int SweepExpiredR2Uploads(const CallContext& ctx);
// Staging no task of this process tracks (an earlier process kept its tasks in memory): chunk
// objects and unfinished joins older than kUploadTaskLifeSec. Answers how many were removed.
int SweepStaleR2Staging(const CallContext& ctx);
// Tests run this between a merge's checks of the staged bytes and their copy to the object.
void setR2BeforeJoinHookForTesting(std::function<void()> hook);
// The console's connection test: HeadBucket with the current settings.
Error TestR2Connection(const CallContext& ctx);

}  // namespace nb::attachdrv

/*
 * Holds the permission catalogue as two tables, each built on the first call and then shared by
 * reference. Both carry the same keys, so a key added to one belongs in the other.
 */
#include "core/schema/schema.h"

namespace nb {

const std::vector<std::string>& PermKeys() {
  static const std::vector<std::string> keys = {
      "post.create",  "comment.create", "vote.cast",     "report.create", "subscribe.manage",
      "block.manage", "profile.edit",   "attach.upload", "dist.sync",     "dist.export",
  };
  return keys;
}

// A map iterates in alphabetical key order, so catalogue order comes from PermKeys.
const std::map<std::string, std::string>& PermLabels() {
  static const std::map<std::string, std::string> labels = {
      {"post.create", "发帖"},       {"comment.create", "评论"},       {"vote.cast", "投票"},
      {"report.create", "举报"},     {"subscribe.manage", "订阅板块"}, {"block.manage", "屏蔽用户"},
      {"profile.edit", "编辑资料"},  {"attach.upload", "上传图片"},    {"dist.sync", "跨平台同步"},
      {"dist.export", "导出发布包"},
  };
  return labels;
}

}  // namespace nb

#include "posts/tags/post_tag_cache.h"

#include "posts/tags/tags.h"

namespace nb {

PostTagCache& postTagCache() {
  static auto* cache = new PostTagCache();  // lives for the whole process
  return *cache;
}

void forgetPostTags(int64_t post_id) { postTagCache().forget(post_id); }

void forgetAllPostTags() { postTagCache().forgetAll(); }

}  // namespace nb

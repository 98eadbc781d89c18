#pragma once
// An HTML5 fragment parsed by gumbo, as a browser would parse it inside a <div>.
#include <gumbo.h>

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace nb::sanitize_detail {

// The parse tree lives in an arena that is released as a whole, so freeing it costs nothing and
// never recurses down a deeply nested tree.
class HTMLFragment {
 public:
  explicit HTMLFragment(std::string_view html);
  ~HTMLFragment();
  HTMLFragment(const HTMLFragment&) = delete;
  HTMLFragment& operator=(const HTMLFragment&) = delete;

  // The top-level nodes of the fragment, in order.
  const GumboVector& nodes() const;

 private:
  static void* allocate(void* self, size_t size);
  static void deallocate(void* self, void* ptr);
  void* take(size_t size);

  std::vector<std::unique_ptr<std::byte[]>> blocks_;
  std::byte* cursor_ = nullptr;
  size_t left_ = 0;
  GumboOutput* output_ = nullptr;
};

}  // namespace nb::sanitize_detail

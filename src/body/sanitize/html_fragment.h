#pragma once
// An HTML5 fragment parsed by gumbo, as a browser would parse it inside a <div>.
#include <gumbo.h>

#include <csetjmp>
#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace nb::sanitize_detail {

// The parse tree lives in an arena that is released as a whole, so freeing it costs nothing and
// never recurses down a deeply nested tree. The arena also caps the memory of one parse, in
// proportion to the text, which bounds the work of any input the nesting guard lets through.
class HTMLFragment {
 public:
  HTMLFragment() = default;
  HTMLFragment(const HTMLFragment&) = delete;
  HTMLFragment& operator=(const HTMLFragment&) = delete;

  // False when the parse needed more memory than the cap allows; there is then no tree.
  // `html` must outlive the fragment.
  bool parse(std::string_view html);

  // The top-level nodes of the fragment, in order. Only after a successful parse.
  const GumboVector& nodes() const;

 private:
  static void* allocate(void* self, size_t size);
  static void deallocate(void* self, void* ptr);
  void* take(size_t size);
  bool parseWithinBudget(const GumboOptions& options, std::string_view html);

  std::vector<std::unique_ptr<std::byte[]>> blocks_;
  std::byte* cursor_ = nullptr;
  size_t left_ = 0;
  size_t used_ = 0;
  size_t budget_ = 0;
  std::jmp_buf over_budget_;
  GumboOutput* output_ = nullptr;
};

}  // namespace nb::sanitize_detail

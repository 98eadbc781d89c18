#include "body/sanitize/html_fragment.h"

namespace nb::sanitize_detail {

namespace {

constexpr size_t kBlockSize = 64 * 1024;
constexpr size_t kAlignment = alignof(std::max_align_t);

// A tree takes a few dozen bytes per byte of text; only pathological markup needs more.
constexpr size_t kBudgetPerByte = 128;
constexpr size_t kBudgetBase = 8 * 1024 * 1024;

size_t alignedSize(size_t size) { return (size + kAlignment - 1) / kAlignment * kAlignment; }

}  // namespace

bool HTMLFragment::parse(std::string_view html) {
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = &HTMLFragment::allocate;
  options.deallocator = &HTMLFragment::deallocate;
  options.userdata = this;
  options.max_errors = 0;  // parse errors are of no use here and cost an allocation each
  options.fragment_context = GUMBO_TAG_DIV;
  options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  budget_ = kBudgetBase + kBudgetPerByte * html.size();
  return parseWithinBudget(options, html);
}

// Leaving the parser from its allocator is safe: every byte it holds is in the arena, and no
// frame between here and the allocator owns anything with a destructor.
bool HTMLFragment::parseWithinBudget(const GumboOptions& options, std::string_view html) {
  if (setjmp(over_budget_) != 0) {
    output_ = nullptr;
    return false;
  }
  output_ = gumbo_parse_with_options(&options, html.data(), html.size());
  return true;
}

const GumboVector& HTMLFragment::nodes() const { return output_->root->v.element.children; }

void* HTMLFragment::allocate(void* self, size_t size) {
  return static_cast<HTMLFragment*>(self)->take(size);
}

// The arena owns every byte of the tree, so gumbo_destroy_output is never called either.
void HTMLFragment::deallocate(void*, void*) {}

void* HTMLFragment::take(size_t size) {
  size = alignedSize(size == 0 ? 1 : size);
  used_ += size;
  if (used_ > budget_) std::longjmp(over_budget_, 1);
  if (size > kBlockSize / 4) {
    // Large buffers get a block of their own so the current block is not wasted.
    blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(size));
    return blocks_.back().get();
  }
  if (size > left_) {
    blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(kBlockSize));
    cursor_ = blocks_.back().get();
    left_ = kBlockSize;
  }
  void* chunk = cursor_;
  cursor_ += size;
  left_ -= size;
  return chunk;
}

}  // namespace nb::sanitize_detail

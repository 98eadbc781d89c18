#pragma once
// Definition lists, our extension of the Markdown grammar: a paragraph whose first line is
// a term and whose every further line starts with ": " becomes a <dl>. For example
//
//   Apple
//   : A pomaceous fruit.
//   : A company.
//
// gives <dl><dt>Apple</dt><dd>A pomaceous fruit.</dd><dd>A company.</dd></dl>. Entries in
// consecutive paragraphs of the same container join one list.
#include <cstddef>
#include <string>
#include <vector>

namespace nb::markdown::detail {

// Where one rendered paragraph lies in the output buffer.
struct ParagraphSpan {
  struct LineBreak {
    size_t at;    // where the break markup starts
    size_t next;  // where the next line starts
  };
  size_t open_at = 0;     // offset of "<p>"
  size_t content_at = 0;  // offset just after "<p>"
  std::vector<LineBreak> breaks;
};

class DefinitionLists {
 public:
  // When the paragraph that ends at out.size() is a definition list entry, rewrites it in
  // place and answers true; otherwise leaves the output alone.
  bool rewrite(std::string& out, const ParagraphSpan& paragraph);

 private:
  size_t last_list_end_ = std::string::npos;
};

}  // namespace nb::markdown::detail

#pragma once
// Decides, once at load time, how every {{ }} of a template is escaped: the HTML context is
// carried through the literal text, both ways of each if, loops and includes.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/tmpl/ast.h"
#include "platform/tmpl/html_context.h"

namespace nb::tmpl::detail {

struct Analysis;

// What one node does in one analysis: the text a Text node writes, the sink of an Output node,
// the analysed target of an Include node (null when no such template exists).
struct Plan {
  std::string text;
  Sink sink;
  const Analysis* include = nullptr;
};

// A template escaped for one starting context.
struct Analysis {
  const Template* tpl = nullptr;
  std::vector<Plan> plans;  // by Node::slot
  Context start, end;
  bool done = false;
  bool entered_again = false;  // a recursive include assumed the template ends where it starts
  // The size of the last page rendered from this entry: the next one reserves it at once
  // instead of growing (and copying) a page of hundreds of kilobytes step by step.
  mutable std::atomic<size_t> last_output_size{0};
};

using TemplateMap = std::map<std::string, std::unique_ptr<Template>, std::less<>>;
using AnalysisMap = std::map<std::string, std::unique_ptr<Analysis>>;

struct MissingInclude {
  std::string where;  // "<template>:<line>"
  std::string name;
};

class Analyzer {
 public:
  Analyzer(const TemplateMap& templates, AnalysisMap& analyses)
      : templates_(templates), analyses_(analyses) {}

  // The template escaped as a page of its own (starting in HTML text).
  Result<const Analysis*> analyzeEntry(const Template& tpl) { return analyze(tpl, Context{}); }

  const std::vector<MissingInclude>& missingIncludes() const { return missing_; }

 private:
  Result<const Analysis*> analyze(const Template& tpl, const Context& start);
  Result<Context> nodes(const NodeList& list, Context ctx, Analysis& a);
  Result<Context> node(const Node& n, Context ctx, Analysis& a);
  Result<Context> text(const Node& n, Context ctx, Analysis& a);
  Result<Context> ifNode(const Node& n, const Context& ctx, Analysis& a);
  Result<Context> forNode(const Node& n, const Context& ctx, Analysis& a);
  Result<Context> include(const Node& n, const Context& ctx, Analysis& a);

  const TemplateMap& templates_;
  AnalysisMap& analyses_;
  std::vector<MissingInclude> missing_;
  int depth_ = 0;
  int64_t steps_ = 0;  // nodes analysed; loops and branches can multiply them
};

}  // namespace nb::tmpl::detail

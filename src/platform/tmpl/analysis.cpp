/*
 * Walks a parsed template node by node, hands the HTML context from each node to the next, and
 * stores what it decides in the plans of an Analysis, indexed by Node::slot. analyze keeps one
 * Analysis per pair of template and starting context; nodes and node do the walk, and the if, for
 * and include handlers call back into them. Where paths meet, join must find one context that fits
 * both, or the analysis fails with a template name and line.
 */
#include "platform/tmpl/analysis.h"

#include <fmt/format.h>

#include <optional>

namespace nb::tmpl::detail {
namespace {

constexpr int kMaxIncludeChain = 32;
constexpr int64_t kMaxSteps = 2'000'000;

Error at(const Template& tpl, int line, std::string_view message) {
  return Error(fmt::format("{}:{}: {}", tpl.name, line, message));
}

int lineAt(const Node& n, size_t offset) {
  int line = n.line;
  for (size_t i = 0; i < offset && i < n.text.size(); ++i) line += n.text[i] == '\n';
  return line;
}

}  // namespace

Result<const Analysis*> Analyzer::analyze(const Template& tpl, const Context& start) {
  // The zero byte keeps the end of the name from running into the start of the context key.
  std::string key = tpl.name + '\0' + start.key();
  auto found = analyses_.find(key);
  if (found != analyses_.end()) {
    Analysis& existing = *found->second;
    // Still being analysed further up the call chain, so this is a recursive include. The caller
    // gets the unfinished entry and assumes its end equals its start; the flag makes the outer
    // call verify that.
    if (!existing.done) existing.entered_again = true;
    return &existing;
  }
  if (depth_ >= kMaxIncludeChain) return at(tpl, 1, "includes nested too deeply");
  auto owned = std::make_unique<Analysis>();
  Analysis& a = *owned;
  // Registered before the walk, so that a recursive include finds the entry instead of descending
  // again. The map holds a pointer, so the reference stays valid while nested includes add
  // entries.
  analyses_.emplace(key, std::move(owned));
  a.tpl = &tpl;
  a.start = start;
  a.end = start;
  a.plans.resize(tpl.slot_count);
  ++depth_;
  Result<Context> end = nodes(tpl.nodes, start, a);
  --depth_;
  if (!end) return end.error();
  if (a.entered_again && !(*end == start)) {
    return at(tpl, 1, "a template that includes itself must end in the HTML context it starts in");
  }
  a.end = *end;
  a.done = true;
  return &a;
}

Result<Context> Analyzer::nodes(const NodeList& list, Context ctx, Analysis& a) {
  for (const Node& n : list) {
    Result<Context> next = node(n, std::move(ctx), a);
    if (!next) return next;
    ctx = std::move(*next);
  }
  return ctx;
}

Result<Context> Analyzer::node(const Node& n, Context ctx, Analysis& a) {
  // Each loop can walk its body up to four times, so loops nested d deep can cost 4^d walks of the
  // innermost body.
  if (++steps_ > kMaxSteps) return at(*a.tpl, n.line, "too complex to work out its escaping");
  switch (n.kind) {
    case Node::Kind::Text:
      return text(n, std::move(ctx), a);
    case Node::Kind::Output: {
      Result<Sink> sink = insertValue(ctx);
      if (!sink) return at(*a.tpl, n.line, sink.error().message());
      a.plans[n.slot].sink = *sink;
      return ctx;
    }
    case Node::Kind::If:
      return ifNode(n, ctx, a);
    case Node::Kind::For:
      return forNode(n, ctx, a);
    case Node::Kind::Include:
      return include(n, ctx, a);
    case Node::Kind::Set:
      return ctx;
  }
  return ctx;
}

Result<Context> Analyzer::text(const Node& n, Context ctx, Analysis& a) {
  std::string emitted;
  size_t offset = 0;
  if (Error err = scanText(ctx, n.text, emitted, offset)) {
    return at(*a.tpl, lineAt(n, offset), err.message());
  }
  a.plans[n.slot].text = std::move(emitted);
  return ctx;
}

Result<Context> Analyzer::ifNode(const Node& n, const Context& ctx, Analysis& a) {
  std::optional<Context> joined;
  bool has_else = false;
  for (const IfBranch& branch : n.branches) {
    has_else = has_else || !branch.condition;
    // Each branch starts from the context before the if, not from the end of the branch above it.
    Result<Context> end = nodes(branch.body, ctx, a);
    if (!end) return end;
    if (!joined) {
      joined = std::move(*end);
      continue;
    }
    Result<Context> merged = join(*joined, *end);
    if (!merged) return at(*a.tpl, n.line, "{% if %}: " + merged.error().message());
    joined = std::move(*merged);
  }
  // Without an else, all conditions may fail, so the untouched context is one more way out.
  if (!has_else) {
    Result<Context> merged = join(*joined, ctx);
    if (!merged) return at(*a.tpl, n.line, "{% if %} without else: " + merged.error().message());
    joined = std::move(*merged);
  }
  return *joined;
}

// The body is escaped for every context it can start in: the one before the loop, and the one
// its previous round ended in.
Result<Context> Analyzer::forNode(const Node& n, const Context& ctx, Analysis& a) {
  Context body_start = ctx;
  for (int round = 0; round < 4; ++round) {
    Result<Context> body_end = nodes(n.body, body_start, a);
    if (!body_end) return body_end;
    Result<Context> next_start = join(ctx, *body_end);
    if (!next_start) {
      return at(*a.tpl, n.line, "{% for %} body: " + next_start.error().message());
    }
    // Settled: the plans just written hold for both ways into the body. A script body entered with
    // Slash::Regexp and left with Slash::Div joins to Unknown, so a second round starts from
    // Unknown and overwrites the first round's plans.
    if (*next_start == body_start) {
      Result<Context> else_end = nodes(n.else_body, ctx, a);
      if (!else_end) return else_end;
      Result<Context> after = join(*else_end, *body_end);
      if (!after) return at(*a.tpl, n.line, "{% for %}: " + after.error().message());
      return after;
    }
    body_start = std::move(*next_start);
  }
  return at(*a.tpl, n.line, "{% for %} body does not settle in one HTML context");
}

Result<Context> Analyzer::include(const Node& n, const Context& ctx, Analysis& a) {
  auto target = templates_.find(n.text);
  if (target == templates_.end()) {
    // A missing template is recorded, not reported as an error; its plan stays null and the
    // context passes through.
    missing_.push_back({fmt::format("{}:{}", a.tpl->name, n.line), n.text});
    a.plans[n.slot].include = nullptr;
    return ctx;
  }
  Result<const Analysis*> included = analyze(*target->second, ctx);
  if (!included) return included.error();
  a.plans[n.slot].include = *included;
  return (*included)->done ? (*included)->end : ctx;
}

}  // namespace nb::tmpl::detail

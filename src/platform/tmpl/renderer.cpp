#include "platform/tmpl/renderer.h"

#include <fmt/format.h>

#include <boost/container/small_vector.hpp>
#include <algorithm>
#include <exception>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/base/json_member.h"
#include "platform/tmpl/builtins.h"
#include "platform/tmpl/escape.h"
#include "platform/tmpl/ref.h"
#include "platform/tmpl/trusted.h"
#include "platform/tmpl/values.h"

namespace nb::tmpl::detail {
namespace {

struct LoopState {
  int64_t index0 = 0;
  int64_t length = 0;
};

struct Binding {
  explicit Binding(std::string_view binding_name, const LoopState* loop_state = nullptr)
      : name(binding_name), loop(loop_state) {}

  std::string_view name;
  const Value* value = &kNullValue;
  // Holds the value of a set and of a loop key. On the heap, so that whatever borrowed it
  // stays valid while the list of bindings grows.
  std::unique_ptr<Value> storage;
  const LoopState* loop = nullptr;  // set for the name "loop" of a for

  void own(Value v) {
    if (storage) {
      *storage = std::move(v);
    } else {
      storage = std::make_unique<Value>(std::move(v));
    }
    value = storage.get();
  }
};

Value loopObject(const LoopState& loop) {
  return Value{{"index", loop.index0 + 1},
               {"index0", loop.index0},
               {"first", loop.index0 == 0},
               {"last", loop.index0 + 1 == loop.length},
               {"length", loop.length}};
}

Ref loopField(const LoopState& loop, std::string_view field) {
  if (field == "index") return Ref::own(loop.index0 + 1);
  if (field == "index0") return Ref::own(loop.index0);
  if (field == "first") return Ref::own(loop.index0 == 0);
  if (field == "last") return Ref::own(loop.index0 + 1 == loop.length);
  if (field == "length") return Ref::own(loop.length);
  return Ref();
}

// The text of a value without copying when it already is text.
std::string_view textOf(const Value& value, std::string& scratch) {
  if (isText(value)) return textView(value);
  scratch.clear();
  appendText(scratch, value);
  return scratch;
}

// A member of a borrowed value is borrowed too; one of a computed value is copied out.
Ref member(const Ref& base, const Value& item) {
  return base.owned() ? Ref::own(item) : Ref::borrow(item);
}

Ref memberNamed(const Ref& base, std::string_view name) {
  const Value* found = findMember(*base, name);
  return found ? member(base, *found) : Ref();
}

// What one expression looked up once in a render and gives again when it runs once more:
// the page data and the function table stay as they are while a page renders, and a list
// page asks for the same names once per item. Kept by the address of the expression, in a
// table of open addressing (a page has a few hundred such expressions).
template <typename T>
class ExprMemo {
 public:
  const T* find(const Expr* e) const {
    if (slots_.empty()) return nullptr;
    for (size_t i = slotOf(e);; i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i].key == e) return &slots_[i].value;
      if (slots_[i].key == nullptr) return nullptr;
    }
  }

  void put(const Expr* e, T value) {
    if ((used_ + 1) * 2 > slots_.size()) grow();
    size_t i = slotOf(e);
    while (slots_[i].key != nullptr && slots_[i].key != e) i = (i + 1) & (slots_.size() - 1);
    if (slots_[i].key == nullptr) ++used_;
    slots_[i] = {e, value};
  }

 private:
  struct Slot {
    const Expr* key = nullptr;
    T value{};
  };

  size_t slotOf(const Expr* e) const {
    // Expressions are heap nodes: the low bits are alignment, the next ones tell them apart.
    const auto bits = reinterpret_cast<uintptr_t>(e);
    return ((bits >> 4) ^ (bits >> 12)) & (slots_.size() - 1);
  }

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
    used_ = 0;
    for (const Slot& slot : old) {
      if (slot.key != nullptr) put(slot.key, slot.value);
    }
  }

  std::vector<Slot> slots_;
  size_t used_ = 0;
};

// Runs one render. Every step returns false (or an undefined Ref) after a failure and leaves
// the reason in error_: the hot path of every {{ }} stays free of per-call Error strings.
class Renderer {
 public:
  Renderer(const Value& data, const RenderContext& ctx, const Limits& limits, std::string& out)
      : data_(data), ctx_(ctx), limits_(limits), out_(out) {}

  Error run(const Analysis& entry) {
    const size_t start = out_.size();
    constexpr size_t kLargestReserve = 4u << 20;  // a rare huge page must not set every size
    const size_t expected =
        std::min(entry.last_output_size.load(std::memory_order_relaxed), kLargestReserve);
    out_.reserve(start + std::max<size_t>(16 * 1024, expected));
    pushFrame();
    renderTemplate(entry);
    if (!error_) entry.last_output_size.store(out_.size() - start, std::memory_order_relaxed);
    return std::move(error_);
  }

 private:
  bool fail(int line, std::string_view message) {
    error_ = Error(fmt::format("{}:{}: {}", current_->tpl->name, line, message));
    return false;
  }

  Ref failed(int line, std::string_view message) {
    fail(line, message);
    return Ref();
  }

  bool ok() const { return !error_; }

  // Variables made by set and for live in frames: a for body or an included template gets its
  // own, so what it sets is gone when it ends.
  void pushFrame() { frame_starts_.push_back(vars_.size()); }

  void popFrame() {
    vars_.erase(vars_.begin() + static_cast<std::ptrdiff_t>(frame_starts_.back()), vars_.end());
    frame_starts_.pop_back();
  }

  Binding* findInFrame(std::string_view name) {
    for (size_t i = vars_.size(); i > frame_starts_.back(); --i) {
      if (vars_[i - 1].name == name) return &vars_[i - 1];
    }
    return nullptr;
  }

  const Binding* findBinding(std::string_view name) const {
    for (size_t i = vars_.size(); i > 0; --i) {
      if (vars_[i - 1].name == name) return &vars_[i - 1];
    }
    return nullptr;
  }

  // ---- statements ----

  bool renderTemplate(const Analysis& a) {
    const Analysis* outer = current_;
    current_ = &a;
    bool done = renderNodes(a.tpl->nodes);
    current_ = outer;
    return done;
  }

  bool renderNodes(const NodeList& nodes) {
    node_runs_ += static_cast<int64_t>(nodes.size());
    if (node_runs_ > limits_.max_node_runs && !nodes.empty()) {
      return fail(nodes.front().line, "the template does too much work");
    }
    for (const Node& n : nodes) {
      if (!renderNode(n)) return false;
    }
    return true;
  }

  bool renderNode(const Node& n) {
    switch (n.kind) {
      case Node::Kind::Text:
        out_ += current_->plans[n.slot].text;
        return checkSize(n.line);
      case Node::Kind::Output:
        return renderOutput(n);
      case Node::Kind::If:
        return renderIf(n);
      case Node::Kind::For:
        return renderFor(n);
      case Node::Kind::Set:
        return renderSet(n);
      case Node::Kind::Include:
        return renderInclude(n);
    }
    return true;
  }

  bool checkSize(int line) {
    if (out_.size() <= limits_.max_output_bytes) return true;
    return fail(line, fmt::format("output exceeds {} bytes", limits_.max_output_bytes));
  }

  bool renderOutput(const Node& n) {
    const Sink& sink = current_->plans[n.slot].sink;
    if (sink.content == Content::Drop) return true;
    if (sink.content == Content::HTMLText && isBuiltinSafe(*n.expr)) return writeSafe(n);
    Ref value = eval(*n.expr);
    if (!ok()) return false;
    write(sink, *value);
    return checkSize(n.line);
  }

  // safe(x) or x | safe, unless the page's own functions replace safe.
  bool isBuiltinSafe(const Expr& e) const {
    if (e.kind != Expr::Kind::Call && e.kind != Expr::Kind::Filter) return false;
    if (e.args.size() != 1 || !e.builtin || e.builtin->name != "safe") return false;
    return !ctx_.funcs || !ctx_.funcs->contains(e.name);
  }

  // Marking text as trusted HTML only to print it into HTML text is printing it as it stands:
  // a comment body goes to the page without the copies a trusted value would take.
  bool writeSafe(const Node& n) {
    Ref value = eval(*n.expr->args[0]);
    if (!ok()) return false;
    appendText(out_, *value);
    return checkSize(n.line);
  }

  bool renderIf(const Node& n) {
    for (const IfBranch& branch : n.branches) {
      if (branch.condition) {
        Ref condition = eval(*branch.condition);
        if (!ok()) return false;
        if (!truthy(*condition)) continue;
      }
      return renderNodes(branch.body);
    }
    return true;
  }

  bool renderFor(const Node& n) {
    Ref iterable = eval(*n.expr);  // outlives the loop, so the items can be borrowed
    if (!ok()) return false;
    const Value& items = *iterable;
    bool by_key = items.is_object();
    if (!items.is_null() && !items.is_array() && !by_key) {
      return fail(n.line, fmt::format("cannot loop over {}", typeName(items)));
    }
    if (!n.key_var.empty() && !by_key) {
      return fail(n.line,
                  fmt::format("two loop variables need an object, got {}", typeName(items)));
    }
    if (items.empty()) return renderNodes(n.else_body);

    LoopState loop{0, static_cast<int64_t>(items.size())};
    pushFrame();
    size_t base = vars_.size();
    vars_.emplace_back("loop", &loop);
    vars_.emplace_back(n.value_var);
    if (!n.key_var.empty()) vars_.emplace_back(n.key_var);
    bool done = true;
    for (auto it = items.begin(); it != items.end(); ++it, ++loop.index0) {
      if (++iterations_ > limits_.max_loop_iterations) {
        done = fail(n.line, fmt::format("more than {} loop rounds", limits_.max_loop_iterations));
        break;
      }
      bindLoopItem(base, n, it, by_key);
      if (!(done = renderNodes(n.body))) break;
    }
    popFrame();
    return done;
  }

  void bindLoopItem(size_t base, const Node& n, Value::const_iterator it, bool by_key) {
    if (!by_key) {
      vars_[base + 1].value = &*it;
    } else if (n.key_var.empty()) {
      vars_[base + 1].own(it.key());
    } else {
      vars_[base + 2].own(it.key());
      vars_[base + 1].value = &it.value();
    }
  }

  bool renderSet(const Node& n) {
    Ref value = eval(*n.expr);
    if (!ok()) return false;
    Binding* binding = findInFrame(n.text);
    if (!binding || binding->loop) binding = &vars_.emplace_back(n.text);
    binding->own(value.take());
    return true;
  }

  bool renderInclude(const Node& n) {
    const Analysis* target = current_->plans[n.slot].include;
    if (!target) return fail(n.line, fmt::format("no template named \"{}\"", n.text));
    if (include_depth_ >= limits_.max_include_depth) {
      return fail(n.line, fmt::format("includes nested deeper than {}", limits_.max_include_depth));
    }
    ++include_depth_;
    pushFrame();
    bool done = renderTemplate(*target);
    popFrame();
    --include_depth_;
    return done;
  }

  // ---- writing values ----

  void write(const Sink& sink, const Value& value) {
    if (trustOf(value) == Trust::Slot) {
      out_ += trustedText(value);
      return;
    }
    if (sink.content == Content::HTMLText) {
      if (trustOf(value) == Trust::HTML) {
        out_ += trustedText(value);
      } else {
        appendHTMLEscaped(out_, textOf(value, scratch_));
      }
      return;
    }
    if (sink.encoding == Encoding::None) {
      writeContent(sink.content, value, out_);
      return;
    }
    content_.clear();
    writeContent(sink.content, value, content_);
    if (sink.encoding == Encoding::QuotedAttr) {
      appendHTMLEscaped(out_, content_);
    } else {
      appendUnquotedAttrEscaped(out_, content_);
    }
  }

  void writeContent(Content content, const Value& value, std::string& out) {
    Trust trust = trustOf(value);
    std::string_view text = textOf(value, scratch_);
    switch (content) {
      case Content::SrcDoc:
        if (trust == Trust::HTML) {
          out += text;
        } else {
          appendHTMLEscaped(out, text);
        }
        return;
      case Content::URLStart:
        out += isSafeURL(text) ? text : kUnsafeURL;
        return;
      case Content::JSValue:
        writeJSValue(value, trust, out);
        return;
      case Content::JSString:
      case Content::JSTemplateString:
        appendJSStringEscaped(out, text, content == Content::JSTemplateString);
        return;
      case Content::CSS:
        out += trust == Trust::CSS || isSafeCSS(text) ? text : kUnsafeCSS;
        return;
      default:  // AttrText, URLRest
        out += text;
        return;
    }
  }

  static void writeJSValue(const Value& value, Trust trust, std::string& out) {
    if (trust == Trust::JS) {
      out += trustedText(value);
      return;
    }
    std::string json = toSafeJSON(toPlain(value));
    // A space keeps "x-{{ -1 }}" from turning into "x--1".
    if (json.starts_with("-")) out += ' ';
    out += json;
  }

  // ---- expressions ----

  Ref eval(const Expr& e) {
    switch (e.kind) {
      case Expr::Kind::Literal:
        return Ref::borrow(e.literal);
      case Expr::Kind::Var:
        return lookUp(e);
      case Expr::Kind::Attr:
        return evalAttr(e);
      case Expr::Kind::Index:
        return evalIndex(e);
      case Expr::Kind::Call:
      case Expr::Kind::Filter:
        return evalCall(e);
      case Expr::Kind::Unary:
        return evalUnary(e);
      case Expr::Kind::Binary:
        return evalBinary(e);
      case Expr::Kind::List:
        return evalList(e);
      case Expr::Kind::Object:
        return evalObject(e);
      case Expr::Kind::Defined: {
        Ref operand = eval(*e.args[0]);
        if (!ok()) return Ref();
        return Ref::own(operand.defined() != e.negated);
      }
    }
    return Ref();
  }

  Ref lookUp(const Expr& e) {
    if (const Binding* b = findBinding(e.name)) {
      if (b->loop) return Ref::own(loopObject(*b->loop));
      return Ref::borrow(*b->value);
    }
    return lookUpData(e);
  }

  // A name of the page data, for the variable expression e (no variable of that name is set).
  Ref lookUpData(const Expr& e) {
    if (const Value* const* kept = data_names_.find(&e)) return borrowed(*kept);
    const Value* found = findMember(data_, e.name);
    data_names_.put(&e, found);
    return borrowed(found);
  }

  static Ref borrowed(const Value* value) { return value ? Ref::borrow(*value) : Ref(); }

  Ref evalAttr(const Expr& e) {
    const Expr& base_expr = *e.args[0];
    if (base_expr.kind == Expr::Kind::Var) {
      const Binding* b = findBinding(base_expr.name);
      if (b && b->loop) return loopField(*b->loop, e.name);
      if (b) return memberNamed(Ref::borrow(*b->value), e.name);
      return dataMember(e);
    }
    Ref base = eval(base_expr);
    if (!ok()) return Ref();
    return memberNamed(base, e.name);
  }

  // name.member where name is a name of the page data.
  Ref dataMember(const Expr& e) {
    if (const Value* const* kept = data_members_.find(&e)) return borrowed(*kept);
    Ref member = memberNamed(lookUpData(*e.args[0]), e.name);
    const Value* found = member.defined() ? &*member : nullptr;
    data_members_.put(&e, found);
    return member;
  }

  Ref evalIndex(const Expr& e) {
    Ref base = eval(*e.args[0]);
    if (!ok()) return Ref();
    Ref key = eval(*e.args[1]);
    if (!ok()) return Ref();
    const Value& v = *base;
    const Value& k = *key;
    if (v.is_object() && isText(k)) return memberNamed(base, textView(k));
    if (!v.is_array() || !k.is_number_integer()) return Ref();
    int64_t i =
        k.is_number_unsigned() && k.get<uint64_t>() > INT64_MAX ? INT64_MAX : k.get<int64_t>();
    int64_t size = static_cast<int64_t>(v.size());
    if (i < 0) i += size;
    if (i < 0 || i >= size) return Ref();
    return member(base, v[static_cast<size_t>(i)]);
  }

  Ref evalUnary(const Expr& e) {
    Ref operand = eval(*e.args[0]);
    if (!ok()) return Ref();
    switch (e.unary) {
      case UnaryOp::Not:
        return Ref::own(!truthy(*operand));
      case UnaryOp::Neg: {
        Result<Value> negated = negate(*operand);
        if (!negated) return failed(e.line, negated.error().message());
        return Ref::own(std::move(*negated));
      }
      case UnaryOp::Pos:
        if (!operand->is_number()) {
          return failed(e.line, fmt::format("cannot apply + to {}", typeName(*operand)));
        }
        return operand;
    }
    return operand;
  }

  Ref evalBinary(const Expr& e) {
    Ref left = eval(*e.args[0]);
    if (!ok()) return Ref();
    if (e.binary == BinaryOp::And || e.binary == BinaryOp::Or) {
      bool left_decides = truthy(*left) == (e.binary == BinaryOp::Or);
      return left_decides ? std::move(left) : eval(*e.args[1]);
    }
    Ref right = eval(*e.args[1]);
    if (!ok()) return Ref();
    Result<Value> result = applyBinary(e.binary, *left, *right, limits_.max_output_bytes);
    if (!result) return failed(e.line, result.error().message());
    return Ref::own(std::move(*result));
  }

  Ref evalList(const Expr& e) {
    Value list = Value::array();
    for (const ExprPtr& item : e.args) {
      Ref value = eval(*item);
      if (!ok()) return Ref();
      list.push_back(value.take());
    }
    return Ref::own(std::move(list));
  }

  Ref evalObject(const Expr& e) {
    Value object = Value::object();
    for (size_t i = 0; i + 1 < e.args.size(); i += 2) {
      Ref key = eval(*e.args[i]);
      if (!ok()) return Ref();
      if (!key->is_string()) {
        return failed(e.line, fmt::format("object keys must be strings, got {}", typeName(*key)));
      }
      Ref value = eval(*e.args[i + 1]);
      if (!ok()) return Ref();
      object[key->get<std::string>()] = value.take();
    }
    return Ref::own(std::move(object));
  }

  Ref evalCall(const Expr& e) {
    boost::container::small_vector<Ref, 4> args;
    for (const ExprPtr& arg : e.args) {
      args.push_back(eval(*arg));
      if (!ok()) return Ref();
    }
    Args arg_span(args.data(), args.size());
    if (e.name == "T" && ctx_.translate) return translate(e, arg_span);
    if (e.name == "TN" && ctx_.translate) return translateCounted(e, arg_span);
    if (const Func* custom = customFunc(e)) return callCustom(e, *custom, arg_span);
    if (!e.builtin) return failed(e.line, fmt::format("unknown function '{}'", e.name));
    if (args.size() < e.builtin->min_args || args.size() > e.builtin->max_args) {
      return failed(e.line, fmt::format("{} takes {} to {} arguments, got {}", e.name,
                                        e.builtin->min_args, e.builtin->max_args, args.size()));
    }
    Result<Ref> result = e.builtin->fn(arg_span, limits_);
    if (!result) return failed(e.line, result.error().message());
    return std::move(*result);
  }

  // A page asks for the same few keys once per list item, and the translator may take a
  // shared lock: each key is translated once per render and then borrowed. T(key, fallback)
  // gives the fallback when no pack knows the key (the translator then answers the key itself).
  Ref translate(const Expr& e, Args args) {
    if (args.size() != 1 && args.size() != 2) {
      return failed(e.line, "T takes a key and an optional fallback");
    }
    const Translation* translation = nullptr;
    const bool literal_key = e.args[0]->kind == Expr::Kind::Literal;
    if (const Translation* const* kept = literal_key ? translated_keys_.find(&e) : nullptr) {
      translation = *kept;
    } else {
      translation = &translationOf(textOf(*args[0], scratch_));
      if (literal_key) translated_keys_.put(&e, translation);
    }
    if (args.size() == 2 && translation->unknown) return std::move(args[1]);
    return Ref::borrow(translation->text);
  }

  // TN(key, count): the text of key + ".one" when the count is 1 and a pack gives that form,
  // otherwise the text of key; its first "%d" is replaced by the count.
  Ref translateCounted(const Expr& e, Args args) {
    if (args.size() != 2) return failed(e.line, "TN takes a key and a count");
    const std::string count(textOf(*args[1], scratch_));
    const std::string key(textOf(*args[0], scratch_));
    const Translation* translation = nullptr;
    if (count == "1") {
      const Translation& one = translationOf(key + ".one");
      if (!one.unknown) translation = &one;
    }
    if (!translation) translation = &translationOf(key);
    const std::string& text = translation->text.get_ref<const std::string&>();
    const size_t at = text.find("%d");
    if (at == std::string::npos) return Ref::borrow(translation->text);
    std::string filled = text;
    filled.replace(at, 2, count);
    return Ref::own(Value(std::move(filled)));
  }

  struct Translation {
    Value text;
    bool unknown = false;  // the translator answered the key itself
  };

  const Translation& translationOf(std::string_view key) {
    auto it = translations_.find(key);
    if (it == translations_.end()) {
      std::string owned_key(key);
      std::string text = ctx_.translate(owned_key);
      const bool unknown = text == owned_key;
      it = translations_.emplace(std::move(owned_key), Translation{Value(std::move(text)), unknown})
               .first;
    }
    return it->second;
  }

  // The page's own function of that name, if any.
  const Func* customFunc(const Expr& e) {
    if (!ctx_.funcs) return nullptr;
    if (const Func* const* kept = custom_funcs_.find(&e)) return *kept;
    auto custom = ctx_.funcs->find(e.name);
    const Func* found = custom == ctx_.funcs->end() ? nullptr : &custom->second;
    custom_funcs_.put(&e, found);
    return found;
  }

  Ref callCustom(const Expr& e, const Func& func, Args args) {
    std::vector<Value> values;
    values.reserve(args.size());
    for (Ref& arg : args) {
      if (trustOf(*arg) != Trust::None) {
        values.emplace_back(std::string(trustedText(*arg)));
      } else {
        values.push_back(arg.take());
      }
    }
    Result<Value> result = func(values);
    if (!result) return failed(e.line, fmt::format("{}: {}", e.name, result.error().message()));
    return Ref::own(std::move(*result));
  }

  const Value& data_;
  const RenderContext& ctx_;
  const Limits& limits_;
  std::string& out_;
  Error error_;
  const Analysis* current_ = nullptr;
  std::vector<Binding> vars_;  // of every frame, innermost last
  std::vector<size_t> frame_starts_;
  int include_depth_ = 0;
  int64_t iterations_ = 0;
  int64_t node_runs_ = 0;
  std::string scratch_;
  std::string content_;
  std::map<std::string, Translation, std::less<>> translations_;  // nodes stay put: borrowed
  ExprMemo<const Translation*> translated_keys_;  // T("literal") calls
  ExprMemo<const Value*> data_names_;             // variables read from the page data
  ExprMemo<const Value*> data_members_;           // name.member of the page data
  ExprMemo<const Func*> custom_funcs_;            // calls, to the page's function or none
};

}  // namespace

Error renderAnalysis(const Analysis& entry, const Value& data, const RenderContext& ctx,
                     const Limits& limits, std::string& out) {
  Renderer renderer(data, ctx, limits, out);
  try {
    return renderer.run(entry);
  } catch (const std::exception& e) {
    return Error(fmt::format("{}: {}", entry.tpl->name, e.what()));
  }
}

}  // namespace nb::tmpl::detail

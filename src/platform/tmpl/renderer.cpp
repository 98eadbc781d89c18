#include "platform/tmpl/renderer.h"

#include <fmt/format.h>

#include <boost/container/small_vector.hpp>

#include <deque>
#include <exception>
#include <string_view>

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
  std::string_view name;
  Ref value;
  const LoopState* loop = nullptr;  // set for the name "loop" of a for
};

Value loopObject(const LoopState& loop) {
  return Value{{"index", loop.index0 + 1},
               {"index0", loop.index0},
               {"first", loop.index0 == 0},
               {"last", loop.index0 + 1 == loop.length},
               {"length", loop.length}};
}

Result<Ref> loopField(const LoopState& loop, std::string_view field) {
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

class Renderer {
 public:
  Renderer(const Value& data, const RenderContext& ctx, const Limits& limits, std::string& out)
      : data_(data), ctx_(ctx), limits_(limits), out_(out) {}

  Error run(const Analysis& entry) {
    out_.reserve(out_.size() + 16 * 1024);
    pushFrame();
    return renderTemplate(entry);
  }

 private:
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
    for (auto it = vars_.rbegin(); it != vars_.rend(); ++it) {
      if (it->name == name) return &*it;
    }
    return nullptr;
  }

  Error fail(int line, std::string_view message) const {
    return Error(fmt::format("{}:{}: {}", current_->tpl->name, line, message));
  }

  Error renderTemplate(const Analysis& a) {
    const Analysis* outer = current_;
    current_ = &a;
    Error err = renderNodes(a.tpl->nodes);
    current_ = outer;
    return err;
  }

  Error renderNodes(const NodeList& nodes) {
    for (const Node& n : nodes) {
      if (Error err = renderNode(n)) return err;
    }
    return {};
  }

  Error renderNode(const Node& n) {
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
    return {};
  }

  Error checkSize(int line) const {
    if (out_.size() > limits_.max_output_bytes) {
      return fail(line, fmt::format("output exceeds {} bytes", limits_.max_output_bytes));
    }
    return {};
  }

  Error renderOutput(const Node& n) {
    const Sink& sink = current_->plans[n.slot].sink;
    if (sink.content == Content::Drop) return {};
    Result<Ref> value = eval(*n.expr);
    if (!value) return value.error();
    write(sink, **value);
    return checkSize(n.line);
  }

  void write(const Sink& sink, const Value& value) {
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

  Error renderIf(const Node& n) {
    for (const IfBranch& branch : n.branches) {
      if (branch.condition) {
        Result<Ref> condition = eval(*branch.condition);
        if (!condition) return condition.error();
        if (!truthy(**condition)) continue;
      }
      return renderNodes(branch.body);
    }
    return {};
  }

  Error renderFor(const Node& n) {
    Result<Ref> iterable = eval(*n.expr);
    if (!iterable) return iterable.error();
    const Value& items = **iterable;
    bool by_key = items.is_object();
    if (!items.is_null() && !items.is_array() && !by_key) {
      return fail(n.line, fmt::format("cannot loop over {}", typeName(items)));
    }
    if (!n.key_var.empty() && !by_key) {
      return fail(n.line, fmt::format("two loop variables need an object, got {}",
                                      typeName(items)));
    }
    if (items.empty()) return renderNodes(n.else_body);

    LoopState loop{0, static_cast<int64_t>(items.size())};
    pushFrame();
    size_t base = vars_.size();
    vars_.push_back({"loop", Ref(), &loop});
    vars_.push_back({n.value_var, Ref(), nullptr});
    if (!n.key_var.empty()) vars_.push_back({n.key_var, Ref(), nullptr});
    Error err;
    for (auto it = items.begin(); it != items.end(); ++it, ++loop.index0) {
      if (++iterations_ > limits_.max_loop_iterations) {
        err = fail(n.line, fmt::format("more than {} loop rounds", limits_.max_loop_iterations));
        break;
      }
      bindLoopItem(base, n, it, by_key);
      if ((err = renderNodes(n.body))) break;
    }
    popFrame();
    return err;
  }

  // The items are borrowed: the iterated value outlives the loop.
  void bindLoopItem(size_t base, const Node& n, Value::const_iterator it, bool by_key) {
    if (!by_key) {
      vars_[base + 1].value = Ref::borrow(*it);
    } else if (n.key_var.empty()) {
      vars_[base + 1].value = Ref::own(it.key());
    } else {
      vars_[base + 2].value = Ref::own(it.key());
      vars_[base + 1].value = Ref::borrow(it.value());
    }
  }

  Error renderSet(const Node& n) {
    Result<Ref> value = eval(*n.expr);
    if (!value) return value.error();
    Ref owned = Ref::own(value->take());
    if (Binding* existing = findInFrame(n.text); existing && !existing->loop) {
      existing->value = std::move(owned);
    } else {
      vars_.push_back({n.text, std::move(owned), nullptr});
    }
    return {};
  }

  Error renderInclude(const Node& n) {
    const Analysis* target = current_->plans[n.slot].include;
    if (!target) return fail(n.line, fmt::format("no template named \"{}\"", n.text));
    if (include_depth_ >= limits_.max_include_depth) {
      return fail(n.line, fmt::format("includes nested deeper than {}", limits_.max_include_depth));
    }
    ++include_depth_;
    pushFrame();
    Error err = renderTemplate(*target);
    popFrame();
    --include_depth_;
    return err;
  }

  // ---- expressions ----

  Result<Ref> eval(const Expr& e) {
    switch (e.kind) {
      case Expr::Kind::Literal:
        return Ref::borrow(e.literal);
      case Expr::Kind::Var:
        return lookUp(e.name);
      case Expr::Kind::Attr:
        return evalAttr(e);
      case Expr::Kind::Index:
        return evalIndex(e);
      case Expr::Kind::Call:
        return evalCall(e);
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
        Result<Ref> operand = eval(*e.args[0]);
        if (!operand) return operand;
        return Ref::own(operand->defined() != e.negated);
      }
    }
    return Ref();
  }

  Ref lookUp(std::string_view name) {
    if (const Binding* b = findBinding(name)) {
      if (b->loop) return Ref::own(loopObject(*b->loop));
      return Ref::borrow(*b->value);
    }
    if (data_.is_object()) {
      auto it = data_.find(name);
      if (it != data_.end()) return Ref::borrow(*it);
    }
    return Ref();
  }

  // A member of a borrowed value is borrowed too; one of a computed value is copied out.
  static Ref member(const Ref& base, const Value& item) {
    return base.owned() ? Ref::own(item) : Ref::borrow(item);
  }

  Result<Ref> evalAttr(const Expr& e) {
    const Expr& base_expr = *e.args[0];
    if (base_expr.kind == Expr::Kind::Var) {
      const Binding* b = findBinding(base_expr.name);
      if (b && b->loop) return loopField(*b->loop, e.name);
    }
    Result<Ref> base = eval(base_expr);
    if (!base) return base;
    const Value& v = **base;
    if (!v.is_object()) return Ref();
    auto it = v.find(e.name);
    if (it == v.end()) return Ref();
    return member(*base, *it);
  }

  Result<Ref> evalIndex(const Expr& e) {
    Result<Ref> base = eval(*e.args[0]);
    if (!base) return base;
    Result<Ref> key = eval(*e.args[1]);
    if (!key) return key;
    const Value& v = **base;
    const Value& k = **key;
    if (v.is_object() && isText(k)) {
      auto it = v.find(textView(k));
      if (it == v.end()) return Ref();
      return member(*base, *it);
    }
    if (v.is_array() && k.is_number_integer()) {
      int64_t i = k.is_number_unsigned() && k.get<uint64_t>() > INT64_MAX ? INT64_MAX
                                                                          : k.get<int64_t>();
      int64_t size = static_cast<int64_t>(v.size());
      if (i < 0) i += size;
      if (i < 0 || i >= size) return Ref();
      return member(*base, v[static_cast<size_t>(i)]);
    }
    return Ref();
  }

  Result<Ref> evalUnary(const Expr& e) {
    Result<Ref> operand = eval(*e.args[0]);
    if (!operand) return operand;
    switch (e.unary) {
      case UnaryOp::Not:
        return Ref::own(!truthy(**operand));
      case UnaryOp::Neg: {
        Result<Value> negated = negate(**operand);
        if (!negated) return fail(e.line, negated.error().message());
        return Ref::own(std::move(*negated));
      }
      case UnaryOp::Pos:
        if (!(*operand)->is_number()) {
          return fail(e.line, fmt::format("cannot apply + to {}", typeName(**operand)));
        }
        return operand;
    }
    return operand;
  }

  Result<Ref> evalBinary(const Expr& e) {
    Result<Ref> left = eval(*e.args[0]);
    if (!left) return left;
    if (e.binary == BinaryOp::And || e.binary == BinaryOp::Or) {
      bool left_decides = truthy(**left) == (e.binary == BinaryOp::Or);
      return left_decides ? std::move(left) : eval(*e.args[1]);
    }
    Result<Ref> right = eval(*e.args[1]);
    if (!right) return right;
    Result<Value> result = applyBinary(e.binary, **left, **right, limits_.max_output_bytes);
    if (!result) return fail(e.line, result.error().message());
    return Ref::own(std::move(*result));
  }

  Result<Ref> evalList(const Expr& e) {
    Value list = Value::array();
    for (const ExprPtr& item : e.args) {
      Result<Ref> value = eval(*item);
      if (!value) return value;
      list.push_back(value->take());
    }
    return Ref::own(std::move(list));
  }

  Result<Ref> evalObject(const Expr& e) {
    Value object = Value::object();
    for (size_t i = 0; i + 1 < e.args.size(); i += 2) {
      Result<Ref> key = eval(*e.args[i]);
      if (!key) return key;
      if (!(*key)->is_string()) {
        return fail(e.line, fmt::format("object keys must be strings, got {}", typeName(**key)));
      }
      Result<Ref> value = eval(*e.args[i + 1]);
      if (!value) return value;
      object[(*key)->get<std::string>()] = value->take();
    }
    return Ref::own(std::move(object));
  }

  Result<Ref> evalCall(const Expr& e) {
    boost::container::small_vector<Ref, 4> args;
    for (const ExprPtr& arg : e.args) {
      Result<Ref> value = eval(*arg);
      if (!value) return value;
      args.push_back(std::move(*value));
    }
    if (e.name == "T" && ctx_.translate) return translate(e, Args(args.data(), args.size()));
    if (ctx_.funcs) {
      auto custom = ctx_.funcs->find(e.name);
      if (custom != ctx_.funcs->end()) return callCustom(e, custom->second, Args(args.data(), args.size()));
    }
    if (!e.builtin) return fail(e.line, fmt::format("unknown function '{}'", e.name));
    if (args.size() < e.builtin->min_args || args.size() > e.builtin->max_args) {
      return fail(e.line, fmt::format("{} takes {} to {} arguments, got {}", e.name,
                                      e.builtin->min_args, e.builtin->max_args, args.size()));
    }
    Result<Ref> result = e.builtin->fn(Args(args.data(), args.size()), limits_);
    if (!result) return fail(e.line, result.error().message());
    return result;
  }

  Result<Ref> translate(const Expr& e, Args args) {
    if (args.size() != 1) return fail(e.line, "T takes one key");
    return Ref::own(ctx_.translate(toText(*args[0])));
  }

  Result<Ref> callCustom(const Expr& e, const Func& func, Args args) {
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
    if (!result) return fail(e.line, fmt::format("{}: {}", e.name, result.error().message()));
    return Ref::own(std::move(*result));
  }

  const Value& data_;
  const RenderContext& ctx_;
  const Limits& limits_;
  std::string& out_;
  const Analysis* current_ = nullptr;
  std::deque<Binding> vars_;  // of every frame; references stay valid while it grows
  std::vector<size_t> frame_starts_;
  int include_depth_ = 0;
  int64_t iterations_ = 0;
  std::string scratch_;
  std::string content_;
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

#pragma once
// The parsed form of a template.
#include <memory>
#include <string>
#include <vector>

#include "platform/base/json.h"

namespace nb::tmpl::detail {

struct Builtin;

enum class BinaryOp { Or, And, Eq, Ne, Lt, Le, Gt, Ge, In, NotIn, Add, Sub, Mul, Div, Mod, Concat };
enum class UnaryOp { Not, Neg, Pos };

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;

struct Expr {
  enum class Kind { Literal, Var, Attr, Index, Call, Filter, Unary, Binary, List, Object, Defined };
  Kind kind;
  int line = 0;
  int height = 1;    // of the tree under this node, this node included
  Value literal;     // Literal
  std::string name;  // Var, Attr, Call and Filter
  BinaryOp binary = BinaryOp::Or;
  UnaryOp unary = UnaryOp::Not;
  bool negated = false;              // Defined: "is not defined"
  const Builtin* builtin = nullptr;  // Call and Filter, when a built-in has this name
  // Attr: base. Index: base, key. Call: arguments. Filter: input, arguments. Unary: operand.
  // Binary: left, right. List: items. Object: key, value, key, value...  Defined: operand.
  std::vector<ExprPtr> args;
};

struct Node;
using NodeList = std::vector<Node>;

struct IfBranch {
  ExprPtr condition;  // null for {% else %}
  NodeList body;
};

struct Node {
  enum class Kind { Text, Output, If, For, Set, Include };
  Kind kind;
  int line = 0;
  int slot = -1;     // Text, Output, Include: index of this node's escaping plan
  std::string text;  // Text: the literal. Include: the template name. Set: the variable.
  ExprPtr expr;      // Output, Set, For: the iterated value
  std::vector<IfBranch> branches;  // If
  std::string key_var, value_var;  // For: "for value_var" or "for key_var, value_var"
  NodeList body, else_body;        // For
};

struct Template {
  std::string name;
  NodeList nodes;
  int slot_count = 0;
};

}  // namespace nb::tmpl::detail

/*
 * Builds a Template tree from source by recursive descent on two levels. Parser walks the chunks
 * and makes nodes; for each tag it tokenizes the body and gives the tokens to a new ExprParser,
 * which reads names and expressions from left to right. Nested blocks share one position in the
 * chunk list: block() reads until a stop word, then hands the tokens after that word to the ifNode
 * or forNode that called it. Slots are numbered across the whole template. The first error ends
 * the parse and reaches the caller as "<name>:<line>: <message>".
 */
#include "platform/tmpl/parser.h"

#include <fmt/format.h>

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "platform/tmpl/builtins.h"
#include "platform/tmpl/lexer.h"

namespace nb::tmpl::detail {
namespace {

// Limits recursion: of expressions within one tag and, counted separately, of blocks within
// blocks.
constexpr int kMaxNesting = 100;
// Limits the height of the finished tree, which can exceed the recursion depth because operator
// and suffix chains are built in loops.
constexpr int kMaxExprHeight = 200;

// Parses the tokens of one tag.
class ExprParser {
 public:
  explicit ExprParser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  // Valid at any point, because the tokens end with End and next() does not step past it.
  const Token& peek() const { return tokens_[pos_]; }
  bool atEnd() const { return peek().kind == Token::Kind::End; }
  bool isPunct(std::string_view p) const {
    return peek().kind == Token::Kind::Punct && peek().text == p;
  }
  bool isName(std::string_view n) const {
    return peek().kind == Token::Kind::Name && peek().text == n;
  }
  // The reference points into tokens_, which does not change after construction, so it stays valid
  // over later calls.
  const Token& next() { return atEnd() ? peek() : tokens_[pos_++]; }

  Error unexpected() const {
    if (atEnd()) return errorAt("unexpected end of tag");
    return errorAt(fmt::format("unexpected '{}'", peek().text));
  }
  Error errorAt(std::string_view message) const {
    return Error(fmt::format("{}: {}", peek().line, message));
  }

  Error expectPunct(std::string_view p) {
    if (!isPunct(p)) return unexpected();
    next();
    return {};
  }
  Error expectEnd() const { return atEnd() ? Error() : unexpected(); }

  Result<std::string> expectName() {
    if (peek().kind != Token::Kind::Name) return unexpected();
    return next().text;
  }

  // Entry point for a whole expression, also used again inside brackets and argument lists. The
  // levels run from loosest to tightest: or, and, not, comparison, '~', '+' and '-', '*' '/' '%',
  // sign, suffixes. Each level gets its operands from the next tighter one. The outermost call
  // counts as 1, so 99 nested parentheses pass and 100 fail. The limit error leaves depth_ raised,
  // which does no harm as an error ends the parse.
  Result<ExprPtr> expression() {
    if (++depth_ > kMaxNesting) return errorAt("expression nested too deeply");
    Result<ExprPtr> e = orExpr();
    --depth_;
    return e;
  }

 private:
  // Takes the line of the current token, so calling it before or after next() decides which line
  // the node reports.
  ExprPtr make(Expr::Kind kind) const {
    auto e = std::make_unique<Expr>();
    e->kind = kind;
    e->line = peek().line;
    return e;
  }

  Result<ExprPtr> binary(BinaryOp op, ExprPtr left, ExprPtr right) const {
    ExprPtr e = make(Expr::Kind::Binary);
    // The current token is already past the right operand here, so the line from make() is
    // replaced by that of the left operand.
    e->line = left->line;
    e->binary = op;
    e->args.push_back(std::move(left));
    e->args.push_back(std::move(right));
    return sized(std::move(e));
  }

  // Every node with children passes through here, so no tree grows too deep to walk even when
  // long chains (a.b.c..., 1+1+1...) are built without recursion.
  Result<ExprPtr> sized(ExprPtr e) const {
    // The children must be in args before this call. In "1+1+1" the second sum holds the first as
    // a child and stands one level higher, so each further operator adds one to the height.
    for (const ExprPtr& child : e->args) e->height = std::max(e->height, child->height + 1);
    if (e->height > kMaxExprHeight) return errorAt("expression nested too deeply");
    return e;
  }

  using Level = Result<ExprPtr> (ExprParser::*)();

  // left (op right)* for the operators that op_of recognises at the current token.
  template <typename OpOf>
  Result<ExprPtr> leftAssociative(Level operand, OpOf op_of) {
    Result<ExprPtr> left = (this->*operand)();
    if (!left) return left;
    ExprPtr e = std::move(*left);
    // op_of only looks at the token and next() consumes exactly one, so operators used with this
    // helper must be a single token. Wrapping e again on each turn groups to the left: "10 - 4 -
    // 3" is (10 - 4) - 3, which is 3.
    while (auto op = op_of()) {
      next();
      Result<ExprPtr> right = (this->*operand)();
      if (!right) return right;
      Result<ExprPtr> joined = binary(*op, std::move(e), std::move(*right));
      if (!joined) return joined;
      e = std::move(*joined);
    }
    return e;
  }

  Result<ExprPtr> orExpr() {
    return leftAssociative(&ExprParser::andExpr, [this]() -> std::optional<BinaryOp> {
      if (isName("or")) return BinaryOp::Or;
      return std::nullopt;
    });
  }

  Result<ExprPtr> andExpr() {
    return leftAssociative(&ExprParser::notExpr, [this]() -> std::optional<BinaryOp> {
      if (isName("and")) return BinaryOp::And;
      return std::nullopt;
    });
  }

  Result<ExprPtr> notExpr() {
    // The operand reaches down to comparison, so "not a == b" means not (a == b).
    if (!isName("not")) return comparison();
    ExprPtr e = make(Expr::Kind::Unary);
    next();
    // "not not x" recurses here without passing through expression(), so this level has to count
    // depth itself.
    if (++depth_ > kMaxNesting) return errorAt("expression nested too deeply");
    Result<ExprPtr> operand = notExpr();
    --depth_;
    if (!operand) return operand;
    e->unary = UnaryOp::Not;
    e->args.push_back(std::move(*operand));
    return sized(std::move(e));
  }

  std::optional<BinaryOp> comparisonOp() {
    static constexpr std::pair<std::string_view, BinaryOp> kOps[] = {
        {"==", BinaryOp::Eq}, {"!=", BinaryOp::Ne}, {"<", BinaryOp::Lt},
        {"<=", BinaryOp::Le}, {">", BinaryOp::Gt},  {">=", BinaryOp::Ge},
    };
    if (peek().kind == Token::Kind::Punct) {
      for (const auto& [text, op] : kOps) {
        if (peek().text == text) return op;
      }
    }
    if (isName("in")) return BinaryOp::In;
    // Looking one token ahead stays in range: the current token is a Name, so at least End follows
    // it. A "not" without "in" is no comparison and is left unread.
    if (isName("not") && tokens_[pos_ + 1].kind == Token::Kind::Name &&
        tokens_[pos_ + 1].text == "in") {
      return BinaryOp::NotIn;
    }
    return std::nullopt;
  }

  Result<ExprPtr> comparison() {
    Result<ExprPtr> left = concat();
    if (!left) return left;
    std::optional<BinaryOp> op = comparisonOp();
    if (!op) return left;
    next();
    // "not in" is two tokens, so the second one has to be skipped as well.
    if (*op == BinaryOp::NotIn) next();
    Result<ExprPtr> right = concat();
    if (!right) return right;
    // One comparison per level: "a < b < c" ends here, while "(a < b) == c" is accepted because
    // the parentheses start a new expression.
    if (comparisonOp()) return errorAt("chained comparisons are not supported; use 'and'");
    return binary(*op, std::move(*left), std::move(*right));
  }

  // '~' binds looser than '+', so "a ~ 1 + 2" joins a with the sum of 1 and 2.
  Result<ExprPtr> concat() {
    return leftAssociative(&ExprParser::sum, [this]() -> std::optional<BinaryOp> {
      if (isPunct("~")) return BinaryOp::Concat;
      return std::nullopt;
    });
  }

  Result<ExprPtr> sum() {
    return leftAssociative(&ExprParser::product, [this]() -> std::optional<BinaryOp> {
      if (isPunct("+")) return BinaryOp::Add;
      if (isPunct("-")) return BinaryOp::Sub;
      return std::nullopt;
    });
  }

  Result<ExprPtr> product() {
    return leftAssociative(&ExprParser::unaryExpr, [this]() -> std::optional<BinaryOp> {
      if (isPunct("*")) return BinaryOp::Mul;
      if (isPunct("/")) return BinaryOp::Div;
      if (isPunct("%")) return BinaryOp::Mod;
      return std::nullopt;
    });
  }

  Result<ExprPtr> unaryExpr() {
    // Suffixes bind tighter than a sign, so "-x|f" is parsed as -(x|f).
    if (!isPunct("-") && !isPunct("+")) return postfix();
    ExprPtr e = make(Expr::Kind::Unary);
    e->unary = isPunct("-") ? UnaryOp::Neg : UnaryOp::Pos;
    next();
    if (++depth_ > kMaxNesting) return errorAt("expression nested too deeply");
    Result<ExprPtr> operand = unaryExpr();
    --depth_;
    if (!operand) return operand;
    e->args.push_back(std::move(*operand));
    return sized(std::move(e));
  }

  Result<ExprPtr> postfix() {
    Result<ExprPtr> primary_expr = primary();
    if (!primary_expr) return primary_expr;
    ExprPtr e = std::move(*primary_expr);
    while (true) {
      // Only the chosen branch is evaluated, so e is moved away only when a suffix is found. A
      // null pointer in a successful Result means there is no further suffix, and e is still whole
      // to be returned. A '(' directly after a plain name is taken by nameOrCall, so one seen here
      // follows something else, as in "a.b(1)".
      Result<ExprPtr> extended =
          isPunct(".")   ? attribute(std::move(e))
          : isPunct("[") ? index(std::move(e))
          : isPunct("|") ? filter(std::move(e))
          : isName("is") ? test(std::move(e))
          : isPunct("(") ? Result<ExprPtr>(errorAt("only named functions can be called"))
                         : Result<ExprPtr>(nullptr);
      if (!extended) return extended;
      if (!*extended) return e;
      e = std::move(*extended);
    }
  }

  Result<ExprPtr> attribute(ExprPtr base) {
    next();
    // "a.0" builds the same kind of node as "a[0]": Index, with the base first and the key second.
    if (peek().kind == Token::Kind::Int) {
      ExprPtr e = make(Expr::Kind::Index);
      ExprPtr key = make(Expr::Kind::Literal);
      key->literal = next().int_value;
      e->args.push_back(std::move(base));
      e->args.push_back(std::move(key));
      return sized(std::move(e));
    }
    ExprPtr e = make(Expr::Kind::Attr);
    Result<std::string> name = expectName();
    if (!name) return name.error();
    e->name = std::move(*name);
    e->args.push_back(std::move(base));
    return sized(std::move(e));
  }

  Result<ExprPtr> index(ExprPtr base) {
    ExprPtr e = make(Expr::Kind::Index);
    next();
    Result<ExprPtr> key = expression();
    if (!key) return key;
    if (Error err = expectPunct("]")) return err;
    e->args.push_back(std::move(base));
    e->args.push_back(std::move(*key));
    return sized(std::move(e));
  }

  Result<ExprPtr> filter(ExprPtr input) {
    next();
    ExprPtr e = make(Expr::Kind::Filter);
    Result<std::string> name = expectName();
    if (!name) return name.error();
    e->name = std::move(*name);
    e->builtin = findBuiltin(e->name);
    // The piped value goes in before the arguments, so "x|f(1, 2)" has the args x, 1, 2.
    e->args.push_back(std::move(input));
    if (isPunct("(")) {
      if (Error err = arguments(e->args)) return err;
    }
    return sized(std::move(e));
  }

  // Being a suffix, "is" binds tighter than "not": "not x is defined" means not (x is defined).
  // "is not defined" builds the same kind of node with negated set.
  Result<ExprPtr> test(ExprPtr operand) {
    ExprPtr e = make(Expr::Kind::Defined);
    next();
    if (isName("not")) {
      next();
      e->negated = true;
    }
    if (!isName("defined")) return errorAt("only 'is defined' and 'is not defined' are supported");
    next();
    e->args.push_back(std::move(operand));
    return sized(std::move(e));
  }

  // '(' [expr {',' expr}] ')'
  Error arguments(std::vector<ExprPtr>& args) {
    next();
    // Testing for ')' at the top of the loop allows an empty list and a trailing comma, as in
    // "f(1,)". When no comma follows an argument the loop ends and expectPunct reports a missing
    // ')', so "f(1 2)" fails at the 2. listLiteral and objectLiteral loop the same way.
    while (!isPunct(")")) {
      Result<ExprPtr> arg = expression();
      if (!arg) return arg.error();
      args.push_back(std::move(*arg));
      if (!isPunct(",")) break;
      next();
    }
    return expectPunct(")");
  }

  Result<ExprPtr> primary() {
    const Token& t = peek();
    switch (t.kind) {
      case Token::Kind::Int:
        return literal(Value(next().int_value));
      case Token::Kind::Float:
        return literal(Value(next().float_value));
      case Token::Kind::String:
        return literal(Value(next().text));
      case Token::Kind::Name:
        return nameOrCall();
      case Token::Kind::Punct:
        if (t.text == "(") return parenthesized();
        if (t.text == "[") return listLiteral();
        if (t.text == "{") return objectLiteral();
        return unexpected();
      case Token::Kind::End:
        return unexpected();
    }
    return unexpected();
  }

  Result<ExprPtr> literal(Value v) const {
    ExprPtr e = make(Expr::Kind::Literal);
    e->literal = std::move(v);
    return e;
  }

  Result<ExprPtr> nameOrCall() {
    const std::string& n = peek().text;
    // Constants are matched before variables, so these six spellings cannot name a variable. The
    // comma operator consumes the word before the literal is made.
    if (n == "true" || n == "True") return (next(), literal(Value(true)));
    if (n == "false" || n == "False") return (next(), literal(Value(false)));
    if (n == "none" || n == "None") return (next(), literal(Value()));
    ExprPtr e = make(Expr::Kind::Var);
    e->name = next().text;
    // A plain variable has no children and can skip sized(). With a '(' the same node is turned
    // into a Call, keeping its name and line.
    if (!isPunct("(")) return e;
    e->kind = Expr::Kind::Call;
    e->builtin = findBuiltin(e->name);
    if (Error err = arguments(e->args)) return err;
    return sized(std::move(e));
  }

  Result<ExprPtr> parenthesized() {
    next();
    Result<ExprPtr> e = expression();
    if (!e) return e;
    if (Error err = expectPunct(")")) return err;
    return e;
  }

  Result<ExprPtr> listLiteral() {
    ExprPtr e = make(Expr::Kind::List);
    next();
    while (!isPunct("]")) {
      Result<ExprPtr> item = expression();
      if (!item) return item;
      e->args.push_back(std::move(*item));
      if (!isPunct(",")) break;
      next();
    }
    if (Error err = expectPunct("]")) return err;
    return sized(std::move(e));
  }

  Result<ExprPtr> objectLiteral() {
    ExprPtr e = make(Expr::Kind::Object);
    next();
    while (!isPunct("}")) {
      Result<ExprPtr> key = expression();
      if (!key) return key;
      if (Error err = expectPunct(":")) return err;
      Result<ExprPtr> value = expression();
      if (!value) return value;
      // Keys and values alternate in args, so {'a': 1, 'b': 2} gives four entries and the count is
      // always even. A key is a full expression: in {a: 1} it is the variable a, not the string
      // 'a'.
      e->args.push_back(std::move(*key));
      e->args.push_back(std::move(*value));
      if (!isPunct(",")) break;
      next();
    }
    if (Error err = expectPunct("}")) return err;
    return sized(std::move(e));
  }

  std::vector<Token> tokens_;
  size_t pos_ = 0;
  int depth_ = 0;
};

class Parser {
 public:
  Parser(const std::string& name, std::vector<Chunk> chunks)
      : name_(name), chunks_(std::move(chunks)) {}

  Result<std::unique_ptr<Template>> run() {
    auto tpl = std::make_unique<Template>();
    tpl->name = name_;
    Stop stop;
    // With no stop words the block can end only at the last chunk, so stop stays unset. Errors
    // from the levels below carry just a line; the template name is added here once.
    if (Error err = block(tpl->nodes, {}, stop, 0)) return located(err);
    tpl->slot_count = slots_;
    return tpl;
  }

 private:
  // The tag that ended a block. It is filled only when block() was given stop words and succeeded,
  // so callers check the error before using rest.
  struct Stop {
    std::string word;
    std::unique_ptr<ExprParser> rest;  // the tokens after the word
    int line = 0;
  };

  Error located(const Error& err) const {
    return Error(fmt::format("{}:{}", name_, err.message()));
  }

  static Error lineError(int line, std::string_view message) {
    return Error(fmt::format("{}: {}", line, message));
  }

  // Reads nodes until one of the stop words (or the end when stops is empty).
  Error block(NodeList& out, std::initializer_list<std::string_view> stops, Stop& stop, int depth,
              int open_line = 0) {
    // line() is the line of the tag that opened this block. The top level is depth 0, so 100
    // blocks inside one another pass and one more fails.
    if (depth > kMaxNesting) return lineError(line(), "blocks nested too deeply");
    while (pos_ < chunks_.size()) {
      // pos_ moves on before the chunk is handled. A nested block started from statement()
      // therefore begins with the next chunk, and when it returns this loop resumes after the
      // nested end tag.
      const Chunk& chunk = chunks_[pos_++];
      if (chunk.kind == Chunk::Kind::Text) {
        out.push_back(textNode(chunk));
        continue;
      }
      Result<std::vector<Token>> tokens = tokenize(chunk.body, chunk.line);
      if (!tokens) return tokens.error();
      auto parser = std::make_unique<ExprParser>(std::move(*tokens));
      if (chunk.kind == Chunk::Kind::Output) {
        Result<Node> node = outputNode(*parser, chunk.line);
        if (!node) return node.error();
        out.push_back(std::move(*node));
        continue;
      }
      Result<std::string> word = parser->expectName();
      if (!word) return parser->errorAt("expected a tag name");
      // Stop words are tried before statement(), so a word such as "else" gets there only when the
      // open block does not accept it.
      for (std::string_view s : stops) {
        if (*word == s) {
          stop = {*word, std::move(parser), chunk.line};
          return {};
        }
      }
      Result<Node> node = statement(*word, *parser, chunk.line, depth);
      if (!node) return node.error();
      out.push_back(std::move(*node));
    }
    if (stops.size() == 0) return {};
    // Callers must put the closing word last in stops, since it is the one named: {"elif", "else",
    // "endif"} gives "no {% endif %} before the end". The error points at the opening tag, not at
    // the end of the source.
    return lineError(open_line,
                     fmt::format("unclosed tag: no {{% {} %}} before the end", *(stops.end() - 1)));
  }

  int line() const {
    if (chunks_.empty()) return 1;
    // The chunk read last is at pos_ - 1. The test for 0 keeps the unsigned pos_ from wrapping
    // around.
    return chunks_[pos_ == 0 ? 0 : pos_ - 1].line;
  }

  Node textNode(const Chunk& chunk) {
    Node n;
    n.kind = Node::Kind::Text;
    n.line = chunk.line;
    // Copied because the chunk is only a view into the source, which the finished template may
    // outlive.
    n.text = std::string(chunk.body);
    // Text, output and include nodes each take the next slot in source order. "Hi {{ n }}!" gives
    // slots 0, 1 and 2 and a slot_count of 3.
    n.slot = slots_++;
    return n;
  }

  Result<Node> outputNode(ExprParser& p, int line) {
    Result<ExprPtr> e = p.expression();
    if (!e) return e.error();
    // Tokens left after a complete expression are an error, so "{{ a b }}" fails at b.
    if (Error err = p.expectEnd()) return err;
    Node n;
    n.kind = Node::Kind::Output;
    n.line = line;
    n.expr = std::move(*e);
    n.slot = slots_++;
    return n;
  }

  Result<Node> statement(const std::string& word, ExprParser& p, int line, int depth) {
    if (word == "if") return ifNode(p, line, depth);
    if (word == "for") return forNode(p, line, depth);
    if (word == "set") return setNode(p, line);
    if (word == "include") return includeNode(p, line);
    // These words are known but out of place, such as "endfor" inside an open "if", so they get a
    // different message from unknown tags.
    if (word == "elif" || word == "else" || word.starts_with("end")) {
      return lineError(line, fmt::format("unexpected {{% {} %}}", word));
    }
    return lineError(line, fmt::format("unknown tag '{}'", word));
  }

  Result<Node> ifNode(ExprParser& p, int line, int depth) {
    Node n;
    n.kind = Node::Kind::If;
    n.line = line;
    Result<ExprPtr> condition = p.expression();
    if (!condition) return condition.error();
    if (Error err = p.expectEnd()) return err;
    // Each turn reads one branch, using the condition parsed before the loop or at the end of the
    // previous turn. "if a", "elif b", "else" and "endif" give three branches, the last with a
    // null condition.
    while (true) {
      IfBranch branch;
      branch.condition = std::move(*condition);
      bool is_else = !branch.condition;
      Stop stop;
      if (is_else) {
        // After "else" only "endif" can stop the block, so a second "else" or a late "elif" is
        // rejected by statement().
        if (Error err = block(branch.body, {"endif"}, stop, depth + 1, line)) return err;
      } else if (Error err = block(branch.body, {"elif", "else", "endif"}, stop, depth + 1, line)) {
        return err;
      }
      n.branches.push_back(std::move(branch));
      if (stop.word == "endif") {
        if (Error err = stop.rest->expectEnd()) return err;
        return n;
      }
      if (stop.word == "else") {
        if (Error err = stop.rest->expectEnd()) return err;
        // The null pointer marks the next branch as the else branch.
        condition = ExprPtr();
        continue;
      }
      condition = stop.rest->expression();
      if (!condition) return condition.error();
      if (Error err = stop.rest->expectEnd()) return err;
    }
  }

  Result<Node> forNode(ExprParser& p, int line, int depth) {
    Node n;
    n.kind = Node::Kind::For;
    n.line = line;
    Result<std::string> first = p.expectName();
    if (!first) return first.error();
    n.value_var = std::move(*first);
    if (p.isPunct(",")) {
      p.next();
      Result<std::string> second = p.expectName();
      if (!second) return second.error();
      // With two names the first is the key: "for k, v in m" sets key_var to k and value_var to v.
      // With one name, that name is the value and key_var is left as it was.
      n.key_var = std::move(n.value_var);
      n.value_var = std::move(*second);
    }
    if (!p.isName("in")) return p.errorAt("expected 'in'");
    p.next();
    Result<ExprPtr> iterable = p.expression();
    if (!iterable) return iterable.error();
    if (Error err = p.expectEnd()) return err;
    n.expr = std::move(*iterable);
    Stop stop;
    if (Error err = block(n.body, {"else", "endfor"}, stop, depth + 1, line)) return err;
    // Checks the tokens after whichever word ended the body, "else" or "endfor". The second
    // block() call below then overwrites stop.
    if (Error err = stop.rest->expectEnd()) return err;
    if (stop.word == "else") {
      if (Error err = block(n.else_body, {"endfor"}, stop, depth + 1, line)) return err;
      if (Error err = stop.rest->expectEnd()) return err;
    }
    return n;
  }

  Result<Node> setNode(ExprParser& p, int line) {
    Node n;
    n.kind = Node::Kind::Set;
    n.line = line;
    Result<std::string> var = p.expectName();
    if (!var) return var.error();
    // The target is a single name kept in text, so "set a.b = 1" fails at the dot, where '=' is
    // expected.
    n.text = std::move(*var);
    if (Error err = p.expectPunct("=")) return err;
    Result<ExprPtr> value = p.expression();
    if (!value) return value.error();
    if (Error err = p.expectEnd()) return err;
    n.expr = std::move(*value);
    return n;
  }

  Result<Node> includeNode(ExprParser& p, int line) {
    // The name must be one string literal, so it is known at parse time. An expression such as "a"
    // ~ "b" passes this test but fails at expectEnd.
    if (p.peek().kind != Token::Kind::String) return p.errorAt("include needs a quoted name");
    Node n;
    n.kind = Node::Kind::Include;
    n.line = line;
    n.text = p.next().text;
    if (Error err = p.expectEnd()) return err;
    n.slot = slots_++;
    return n;
  }

  // Only a reference, so the caller's string must live as long as the Parser.
  const std::string& name_;
  std::vector<Chunk> chunks_;
  size_t pos_ = 0;
  int slots_ = 0;
};

}  // namespace

Result<std::unique_ptr<Template>> parseTemplate(const std::string& name, std::string_view source) {
  Result<std::vector<Chunk>> chunks = splitChunks(source);
  // Splitting happens before there is a Parser, so its errors do not pass through located() and
  // get the template name here.
  if (!chunks) return Error(fmt::format("{}:{}", name, chunks.error().message()));
  return Parser(name, std::move(*chunks)).run();
}

}  // namespace nb::tmpl::detail

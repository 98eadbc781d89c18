#pragma once
// How writes that change more than one row share one transaction.
//
// While the body of Database::WithTx runs, every call of that same handle made on the running
// thread joins the transaction, so write helpers that take a Database (or call DB()) need no Tx
// of their own: an entry point wraps its steps in one WithTx and answers success only after it
// committed. A WithTx inside another joins the outer one under a savepoint, so its failure
// undoes only its own statements. Once the server has rolled the whole transaction back (a
// deadlock or a lock-wait time-out), every further statement of it fails and the outermost
// WithTx runs the whole body again (a few times, briefly apart) before it reports the failure.
#include <memory>
#include <optional>
#include <string>

#include "core/db/database.h"

namespace nb {

// Runs `change` (returning a Result) inside one transaction of `db` and gives its answer; an
// error answer rolls every statement of it back. No database is an error too.
template <typename Change>
auto inTransaction(const std::shared_ptr<Database>& db, Change change) -> decltype(change()) {
  using Answer = decltype(change());
  if (!db) return Answer(Error("no database"));
  std::optional<Answer> answer;
  Error failed = db->WithTx([&](Tx&) -> Error {
    answer.emplace(change());
    return errorOf(*answer);
  });
  if (failed) return Answer(failed);
  return std::move(*answer);
}

// Tests: while the scope is alive, the `nth` statement (counting from 1) that the running
// thread issues through Database or a Tx and whose SQL text contains `fragment` fails as if the
// server had refused it, without reaching the server. Scopes nest; the inner one wins.
class StatementFaultScope {
 public:
  explicit StatementFaultScope(std::string fragment, int nth = 1);
  ~StatementFaultScope();
  StatementFaultScope(const StatementFaultScope&) = delete;
  StatementFaultScope& operator=(const StatementFaultScope&) = delete;
  // How many statements matched so far (the failed one included).
  int matched() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
  State* outer_;
};

}  // namespace nb

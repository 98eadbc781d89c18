#pragma once
// The boards a member moderates and the open reports on them, shown in every page header.
#include <cstdint>
#include <string>

#include "core/db/database.h"

namespace nb {

// The board ids as statement arguments, with a matching "?,?,?" placeholder text.
struct BoardIDList {
  Args args;
  std::string placeholders;
  bool empty() const { return args.empty(); }
};

// Every board_id of nb_board_mods for the member, in the order the database gives; empty
// without a database or when the read fails.
BoardIDList modBoardIDs(int64_t user_id);

// Open reports (status 0) on posts in those boards and on comments of posts in those boards;
// 0 for an empty list, without a database, or when the count cannot be read.
int64_t modPendingReportCountWithBoards(const Args& board_ids, const std::string& placeholders);

}  // namespace nb

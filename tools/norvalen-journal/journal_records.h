// The records the commands print: one per operation, with the same members
// in every format, and the columns each format shows of them.
//
// An operation record has: "id", "time" ("YYYY-MM-DD hh:mm:ss", null when
// the row has no valid time), "type" (in words), "oper_type", "cheque",
// "card", "code" and "message" (the reply's "err" and "errMsg"), "result"
// (both in one text, "нет ответа" for an unfinished row), "offline" and
// "unfinished" (booleans), "parent" (what a commit or undo settles), and
// for a payment or return the latest row that settled it: "settled_by",
// "settled_type", "settled_time", "settled_code", "settled_result". Texts
// that the journal does not hold are null.
//
// The listings of rows that may still hold points (pending, unfinished)
// add the row's state (journal_state.h): "state" (its stable word),
// "state_by" (the row the state names: the repeat, the later commit or
// undo, the payment that replaced it), "state_settlement" and "state_code"
// (the type and the reply's "err" of the commit or undo that settled the
// order).
#ifndef NORVALEN_TOOLS_JOURNAL_JOURNAL_RECORDS_H_
#define NORVALEN_TOOLS_JOURNAL_JOURNAL_RECORDS_H_

#include <json/json.h>

#include <string>
#include <vector>

#include "journal_output.h"
#include "journal_reader.h"
#include "journal_state.h"
#include "journal_view.h"

namespace journal {

Json::Value OperationRecord(const Operation& op);
// The record of a row read on its own (show): `card` is what the row alone
// may not tell (a commit's card is that of what it settles); no settlement.
Json::Value RowRecord(const JournalRow& row, const std::string& card);

// Adds the state members to `record`.
void AddState(const OperationState& state, Json::Value* record);

// The members of an operation record, in the order csv prints them.
const std::vector<std::string>& OperationKeys();
// The state members, in the order csv prints them after the others.
const std::vector<std::string>& StateKeys();
// TIME, TYPE, CHEQUE, CARD, RESULT, OFF ("да" for an offline row) and
// SETTLED (the type of the row that settled it, "!" after it when that row
// did not succeed): 79 characters.
std::vector<TableColumn> OperationColumns();
// The columns of a listing with states: those of OperationColumns, RESULT
// narrower, and STATE (the operator's word, "!" after a settled state
// whose commit or undo did not succeed) in place of SETTLED: 80 characters.
std::vector<TableColumn> StateColumns();

// The whole row for show: the operation record, "request" and "response"
// (the JSON they hold, or their text when it is not JSON), and the other
// stored columns under their journal names.
Json::Value DetailRecord(const JournalRow& row, const std::string& card,
                         const std::vector<StoredColumn>& columns);
// The members of a detail record that csv prints, in order: those of an
// operation record, the texts, the stored columns, the state.
std::vector<std::string> DetailKeys();

// Prints `records` of operations in `format`; `withState` for records that
// carry the state members.
void PrintOperations(Format format, const std::vector<Json::Value>& records, std::ostream& out,
                     bool withState = false);

}  // namespace journal

#endif  // NORVALEN_TOOLS_JOURNAL_JOURNAL_RECORDS_H_

// One row of the journal as the tool uses it: the columns it reads and what
// it makes of the request and reply texts.
//
// The daemon writes Request (the POS request block, {"PayBonus": {...}}) and
// Response (the reply slot the POS got: "err", "errMsg", "Offline", ...)
// as one line of JSON each. The outcome of an operation is the reply's
// "err" and "errMsg": ErrorCode 0 only says that the centre answered, and
// a refusal of the centre is then in the reply. What makes a row unfinished
// is the journal's own rule (storage/unfinished_row.h).
#ifndef NORVALEN_TOOLS_JOURNAL_JOURNAL_ROW_H_
#define NORVALEN_TOOLS_JOURNAL_JOURNAL_ROW_H_

#include <string>

#include "storage/order_identity.h"
#include "storage/transact_db.h"
#include "storage/unfinished_row.h"

namespace journal {

struct JournalRow {
  long long rowid = 0;
  std::string id;  // empty also for a NULL key
  int operType = -1;
  std::string dateTime;
  std::string chequeId;
  std::string parentId;
  // With dateTime and chequeId, the columns that name the row's order.
  std::string orderUuid;
  std::string location;
  std::string terminal;
  bool hasErrorCode = false;
  long long errorCode = 0;
  bool hasRequest = false;
  bool hasResponse = false;
  bool offlineColumn = false;  // Offline = 1
  bool inOfflineTable = false;

  // Taken from the texts by Summarize.
  std::string card;        // the request's CardNum
  bool replyRead = false;  // the reply is a JSON object
  std::string code;        // the reply's "err"
  std::string message;     // the reply's "errMsg"

  // The texts themselves, when the reader was asked to keep them.
  std::string request;
  std::string response;

  bool unfinished() const { return storage::IsUnfinishedRow(hasRequest, hasResponse); }
  bool offline() const { return offlineColumn || inOfflineTable; }
  bool settles() const {
    return operType == storage::OPER_COMMIT || operType == storage::OPER_UNDO;
  }
  bool settleable() const {
    return operType == storage::OPER_PAYMENT || operType == storage::OPER_RETURN;
  }
  storage::OrderIdentity order() const {
    return {orderUuid, chequeId, dateTime, location, terminal};
  }
};

// Fills card, replyRead, code and message from the texts. A reply that is
// not JSON leaves code and message empty; the caller then has ErrorCode.
void Summarize(const std::string& request, const std::string& response, JournalRow* row);

// The type in the operator's words: "списание", "возврат", "фиксация",
// "отмена"; "тип N" for any other value.
std::string TypeWord(int operType);

// The outcome in one text: "<err> <errMsg>" of the reply; for a reply that
// could not be read, "код <ErrorCode>"; "нет ответа" for an unfinished row.
std::string OutcomeText(const JournalRow& row);

// True when the reply says success ("err" "0").
bool Succeeded(const JournalRow& row);

}  // namespace journal

#endif  // NORVALEN_TOOLS_JOURNAL_JOURNAL_ROW_H_

/*
 * Writes the reply half of each journalled operation's row, and keeps in a bounded in-memory queue
 * the replies the journal refused, so they can be written later. saveReplyHalf tries one write
 * through writeReply; when that fails it logs the whole reply with the row's key and, unless the
 * row is gone, queues a copy of the record with the reply and result. writeKeptReplies drains that
 * queue oldest first and stops at the first refusal, and flushAtEnd is its last call. keptCount_
 * follows the queue's size after each change, so hasKeptReplies can be read without the lock.
 */
#include "runner/operation_journal.h"

#include "runner/runner_log.h"
#include "util/convert.h"
#include "util/json_value.h"

void OperationJournal::saveReplyHalf(storage::TransactDB* record, const std::string& key,
                                     const Json::Value& reply, int result) {
  runner_log("Сохранение ответа на запрос в БД");
  const int saved = writeReply(record, reply, result);
  runner_log("Статус сохранения : " + n2str(saved));
  // A null record means this operation wrote no row, so there is nothing to update; SQLITE_DONE
  // means the update went in.
  if (record == nullptr || saved == SQLITE_DONE) return;
  // The centre has acted and the POS gets this reply; the log keeps it.
  const char* path = journal_.getDBPath();
  std::string replyText = JsonOut(reply, false);
  // Only a trailing newline is dropped, so the reply stays on the one error-log line with its key.
  if (!replyText.empty() && replyText.back() == '\n') replyText.pop_back();
  runner_log(std::string("Ответ не записан в журнал операций ") + (path ? path : "") + " : " +
                 journal_.writeErrMsg() + " : ID = " + key + " : ответ = " + replyText,
             true);
  // A row that is gone cannot take it later either.
  if (saved == SQLITE_NOTFOUND) return;
  // Holds the queue at kMaxKeptReplies: the oldest entry is logged with its key and dropped before
  // the new one goes in, so the size never grows past the limit.
  if (kept_.size() >= static_cast<size_t>(kMaxKeptReplies)) {
    runner_log("Ответ не будет записан в журнал операций : ID = " +
                   std::string(kept_.front().record.JournalID()) +
                   " : ожидающих записи ответов больше " + n2str(kMaxKeptReplies),
               true);
    kept_.pop_front();
  }
  // KeptReply holds the record by value, so the entry does not depend on the pointer passed in.
  kept_.push_back(KeptReply{*record, reply, result});
  keptCount_ = static_cast<int>(kept_.size());
  runner_log("Ответ будет записан в журнал операций, как только журнал станет доступен : ID = " +
             key);
}

int OperationJournal::writeReply(storage::TransactDB* record, const Json::Value& reply,
                                 int result) {
  // The short wait holds only for this write; storage::kBusyTimeoutMs is set back right after, so
  // the other writes keep the longer wait.
  journal_.setBusyWait(kReplyWaitMs);
  const int saved = journal_.UpdRespond(record, reply, result);
  journal_.setBusyWait(storage::kBusyTimeoutMs);
  return saved;
}

int OperationJournal::writeKeptReplies() {
  while (!kept_.empty()) {
    KeptReply& kept = kept_.front();
    // A null JournalID is logged as an empty key.
    const std::string key = kept.record.JournalID() ? kept.record.JournalID() : "";
    const int saved = writeReply(&kept.record, kept.reply, kept.result);
    if (saved == SQLITE_DONE) {
      runner_log("Ответ записан в журнал операций позже : ID = " + key);
    } else if (saved == SQLITE_NOTFOUND) {
      runner_log("Ответ не записан в журнал операций : " + std::string(journal_.writeErrMsg()) +
                     " : ID = " + key,
                 true);
    } else {
      // The refused entry stays at the front, so the order of the writes is kept for the next try.
      break;  // the journal still refuses; the next chance will come
    }
    kept_.pop_front();
  }
  // For example, with three entries where the first is written and the second refused, the loop
  // stops and 2 is returned.
  keptCount_ = static_cast<int>(kept_.size());
  return keptCount_;
}

void OperationJournal::flushAtEnd() {
  // A last chance for the replies the journal refused; what is still
  // refused stays in the error log.
  if (kept_.empty()) return;
  const int left = writeKeptReplies();
  if (left > 0) runner_log("Ответов не записано в журнал операций : " + n2str(left), true);
}

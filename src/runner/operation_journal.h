// OperationJournal: the journal as the operation frame writes it. The
// write-ahead row goes through the journal itself (journal()); what is
// here is the reply's half of the row and the replies the journal refused.
//
// The reply's half: once the centre has acted the POS gets its reply
// whatever the journal does. The reply's write waits at most kReplyWaitMs
// for a lock; a reply the journal refuses goes, with the row's key, to the
// error log (the record across a crash) and is kept in memory, to be
// written into its row as soon as the journal takes it (writeKeptReplies):
// by the service's background writer, before the next operation's row, and
// at the end.
#ifndef NORVALEN_RUNNER_OPERATION_JOURNAL_H_
#define NORVALEN_RUNNER_OPERATION_JOURNAL_H_

#include <atomic>
#include <deque>
#include <string>

#include <json/json.h>

#include "storage/tavrel_db.h"
#include "storage/transact_db.h"

class OperationJournal {
 public:
  explicit OperationJournal(storage::TavrelDb& journal) : journal_(journal) {}
  OperationJournal(const OperationJournal&) = delete;
  OperationJournal& operator=(const OperationJournal&) = delete;

  // How long the reply's write waits for a lock another process holds
  // before the reply is kept for later: the POS waits for its reply
  // meanwhile, and the reply is safe in memory and in the error log.
  static constexpr int kReplyWaitMs = 1000;
  // How many refused replies are kept at most; past that the oldest is
  // given up (its error-log line stays the record).
  static constexpr int kMaxKeptReplies = 1000;

  storage::TavrelDb& journal() { return journal_; }

  // The reply's half of the row `record` (whose key is `key`), with its
  // log lines; null `record`: the operation wrote no row.
  void saveReplyHalf(storage::TransactDB* record, const std::string& key, const Json::Value& reply,
                     int result);
  // Writes the kept replies, oldest first, until the journal refuses one.
  // Returns how many are still waiting. Under the operation lock.
  int writeKeptReplies();
  // Read without the lock by the background writer.
  bool hasKeptReplies() const { return keptCount_.load() > 0; }
  // At the end: a last try, and the count of what is lost to the journal.
  void flushAtEnd();

 private:
  // One write of a reply into its row, waiting at most kReplyWaitMs for a
  // lock; UpdRespond's code.
  int writeReply(storage::TransactDB* record, const Json::Value& reply, int result);

  // A reply whose row the journal refused, with what completes the row.
  struct KeptReply {
    storage::TransactDB record;
    Json::Value reply;
    int result;
  };
  storage::TavrelDb& journal_;
  std::deque<KeptReply> kept_;
  std::atomic<int> keptCount_{0};
};

#endif  // NORVALEN_RUNNER_OPERATION_JOURNAL_H_

// The cost floor of the daemon's work: what a POS operation costs when it
// is done directly, with nothing of the daemon in between.
//
//   CentreLink: HTTP POSTs of ready bodies through the daemon's own centre
//     POST (wspost_perform, interface/ws_transport.h: the same headers,
//     options, body callbacks, answer bound and connection policy), the
//     answers read into memory. The benchmark holds a CurlGlobal, libcurl's
//     global state, for the whole run.
//   FloorJournal: the journal's two writes of an operation, the row with
//     the request before the call and its reply and outcome after it, as
//     single statements on a SQLite file with the journal's schema.
//
// Both return 0 on success; otherwise libcurl's or SQLite's code.
#ifndef NORVALEN_BENCH_FLOOR_H_
#define NORVALEN_BENCH_FLOOR_H_

#include <functional>
#include <memory>
#include <random>
#include <string>

#include "interface/ws_link.h"
#include "storage/sqlite_handles.h"

namespace bench {

// The centre calls of the floor under the daemon's connection policy. With
// `keepAlive` every call goes through one kept handle, the daemon's own
// WS_link with its connection, DNS and TLS session caches, as the daemon
// calls with "KeepAlive" 1; without it each call has a fresh handle and so
// a new connection, as with "KeepAlive" 0.
class CentreLink {
 public:
  explicit CentreLink(bool keepAlive);
  // POSTs `body` to `url`; the HTTP status in *status, the answer in *answer.
  // The daemon's settings under the benchmark's configuration: no TLS
  // settings, "UseTLS" 0, 5 seconds for the connection and for the transfer.
  int call(const std::string& url, const std::string& body, long* status, std::string* answer);

 private:
  std::unique_ptr<WS_link> kept_;  // null: a fresh handle per call
};

// The fields of a journal row that the floor writes, as the daemon wrote
// them for the same kind of operation.
struct FloorRow {
  int operType = 0;
  std::string dateTime;
  std::string orderUuid;
  std::string chequeId;
  std::string chequeRownum;
  std::string parentId;
  std::string terminal;
  std::string location;
  std::string shift;
  std::string shiftDate;
  std::string request;
  std::string response;
};

class FloorJournal {
 public:

  // Opens the existing journal file at `path` (see CreateJournal).
  int open(const std::string& path);
  // Runs a statement without results, such as "BEGIN".
  int exec(const char* sql);
  // The row before the centre call: `row` under `key`, with its request.
  int insert(const std::string& key, const FloorRow& row);
  // After the call: the row's reply, outcome 0 and offline mark 0.
  int complete(const std::string& key, const FloorRow& row);

 private:
  storage::Connection db_;
  storage::Statement insert_;
  storage::Statement update_;
};

// One row of a journal being filled: its key and fields, and whether its
// operation was answered (an unanswered row has a request and no reply).
struct FillerRow {
  std::string key;
  FloorRow row;
  bool answered = true;
};
using RowMaker = std::function<void(int index, FillerRow* out)>;

// Creates a journal file at `path` with the journal's schema and `rows`
// rows in it, the one at `index` (from 0) made by `make`, written in one
// transaction, so that a run can start on a full journal.
int CreateJournal(const std::string& path, int rows, const RowMaker& make);
// The same with finished operations of earlier days: payments and commits,
// in pairs, with requests and replies of a usual size.
int CreateJournal(const std::string& path, int rows);

// The latest answered row of `operType` in the journal at `journal`: what
// the daemon wrote for its last operation of that kind.
bool ReadLastRow(const std::string& journal, int operType, FloorRow* row);

// A UUID in its usual text form, from 128 random bits.
std::string RandomUuid(std::mt19937_64& bits);

}  // namespace bench

#endif  // NORVALEN_BENCH_FLOOR_H_

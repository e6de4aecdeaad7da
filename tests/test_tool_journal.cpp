// norvalen-journal, the support staff's view of the journal, run as a
// process on a journal that the real daemon wrote against the simulator's
// card store: a settled payment, an undone return, a refusal of the centre,
// an offline payment, a pending one, and one left unfinished by killing the
// daemon during its call. Every command in every format; pruning; the
// daemon serving payments while the tool reads and prunes a large journal;
// journals that cannot be opened, bad usage, and rows the tool must survive.
// The states that tell what a row still means at the centre, on a journal
// of every situation written by the test, and how support releases the
// points a row holds: the documented steps against the daemon, the
// simulator's card store and norvalen-pos.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "storage/pending_file.h"
#include "support/csv_reader.h"
#include "support/daemon_process.h"
#include "support/json_text.h"
#include "support/proc.h"
#include "support/sim_daemon_pos.h"
#include "support/sim_process.h"
#include "support/sqlite_query.h"
#include "support/tcp_client.h"
#include "support/tempdir.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

// The tools are built into the root of the build directory.
std::string ToolPath() {
  // The tool is looked up beside norvalen-pos: everything after the last '/' of NORVALEN_POS_BIN
  // is swapped for the tool's name, so "<build>/norvalen-pos" gives "<build>/norvalen-journal".
  const std::string pos = NORVALEN_POS_BIN;
  return pos.substr(0, pos.rfind('/')) + "/norvalen-journal";
}

// Used where show is expected to print the full path of norvalen-pos into the release command it
// suggests.
std::string PosPath() { return NORVALEN_POS_BIN; }

ProcessResult Journal(const std::vector<std::string>& args,
                      const ProcessOptions& options = ProcessOptions()) {
  // Each tool run gets up to 120 s, which leaves room for the large journal and for the lock tests
  // that wait on purpose.
  return RunProcess(ToolPath(), args, seconds(120), options);
}

// Puts status, stdout and stderr into one text so that a failed expectation shows everything the
// tool said.
std::string Shown(const ProcessResult& r) {
  std::ostringstream text;
  text << "status " << r.status << "\nstdout:\n" << r.out << "\nstderr:\n" << r.err;
  return text.str();
}

// Characters of a UTF-8 line, as a terminal counts them.
int Width(const std::string& line) {
  int width = 0;
  for (unsigned char byte : line) {
    // Only bytes that are not UTF-8 continuation bytes (10xxxxxx) are counted, so a character
    // counts once however many bytes it has: "щ" (two bytes) and "…" (three bytes) each count 1.
    if ((byte & 0xC0) != 0x80) ++width;
  }
  return width;
}

// Splits on '\n' without giving an empty last element for a trailing newline: "a\n\nb\n" gives
// {"a", "", "b"} and "" gives nothing, so a one-line stderr message has size 1.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The csv field `field` holds what the JSON member `value` holds: a text
// as it is, a number in decimal, a boolean as 1 or 0, null as nothing, and
// an object or array as its JSON.
::testing::AssertionResult SameField(const std::string& field, const Json::Value& value) {
  // Objects and arrays are compared as parsed JSON rather than as text, so key order and spacing
  // in the csv cell do not matter. Everything else is turned into the exact expected text: false
  // gives "0", oper_type 3 gives "3", and null gives "".
  std::string expected;
  if (value.isObject() || value.isArray()) {
    if (ParseJson(field) == value) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << field << " is not " << value.toStyledString();
  }
  if (value.isBool()) {
    expected = value.asBool() ? "1" : "0";
  } else if (value.isIntegral()) {
    expected = std::to_string(value.asLargestInt());
  } else if (!value.isNull()) {
    expected = value.asString();
  }
  if (field == expected) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "\"" << field << "\" is not \"" << expected << "\"";
}

// The csv header of list, offline and the other plain listings, in column order. RunAllFormats
// checks each cell against the JSON member of the same name.
const std::vector<std::string> kOperationKeys = {
    "id",         "time",         "type",         "oper_type",    "cheque",        "card",
    "code",       "message",      "result",       "offline",      "unfinished",    "parent",
    "settled_by", "settled_type", "settled_time", "settled_code", "settled_result"};
// Added after the operation keys by the commands that report what a row still means: pending,
// unfinished and show.
const std::vector<std::string> kStateKeys = {"state", "state_by", "state_settlement", "state_code"};

// The keys of a listing that tells each row's state.
std::vector<std::string> StatedKeys() {
  // 17 operation keys followed by the 4 state keys, 21 columns in all.
  std::vector<std::string> keys = kOperationKeys;
  keys.insert(keys.end(), kStateKeys.begin(), kStateKeys.end());
  return keys;
}

// One command run in the three formats, each checked for its form: json an
// array of objects, csv the header `keys` and one record per json object
// with the same values, and a table of lines no wider than 80 characters,
// with a header line and one line per record when `tabular`. For show (not
// `tabular`) the csv also has a record for each of the json's "children".
struct Outputs {
  // The json output, parsed. RunAllFormats expects an array of objects.
  Json::Value records;
  // The parsed csv, header record first.
  std::vector<CsvRecord> csv;
  // The table output split into lines, the header first when the command is tabular.
  std::vector<std::string> table;
};

// Runs the same command three times, with "--db <db> --format <format>" placed before it. The json
// result is the reference that the csv records and the table's line count are checked against.
// Every run must exit 0 with empty stderr.
Outputs RunAllFormats(const std::string& db, const std::vector<std::string>& command,
                      const std::vector<std::string>& keys = kOperationKeys, bool tabular = true) {
  Outputs outputs;
  auto run = [&](const char* format) {
    std::vector<std::string> args = {"--db", db, "--format", format};
    args.insert(args.end(), command.begin(), command.end());
    ProcessResult r = Journal(args);
    EXPECT_EQ(r.status, ExitStatus::Exited(0)) << format << "\n" << Shown(r);
    EXPECT_EQ(r.err, "") << format;
    return r.out;
  };

  // Parsed first because both the csv check and the table check below depend on the number and
  // content of these records.
  outputs.records = ParseJson(run("json"));
  EXPECT_TRUE(outputs.records.isArray()) << outputs.records;
  for (const Json::Value& record : outputs.records) EXPECT_TRUE(record.isObject()) << record;

  std::string error;
  std::optional<std::vector<CsvRecord>> csv = ParseCsv(run("csv"), &error);
  EXPECT_TRUE(csv) << error;
  if (csv) {
    outputs.csv = *csv;
    // Even an empty result has to print its header record, so a csv with no records at all is a
    // failure.
    EXPECT_FALSE(csv->empty()) << "a header line even without records";
    if (!csv->empty()) {
      EXPECT_EQ(csv->front(), keys);
    }
    // For show, the settling rows in "children" come right after their operation, matching the
    // order of the csv records: the operation, then whatever settled it.
    std::vector<Json::Value> flat;
    for (const Json::Value& record : outputs.records) {
      flat.push_back(record);
      if (!tabular) {
        for (const Json::Value& child : record["children"]) flat.push_back(child);
      }
    }
    // One record per flattened JSON object, plus the header.
    EXPECT_EQ(csv->size(), flat.size() + 1);
    // Both bounds are checked so that a csv with the wrong number of records is reported by the
    // size check above instead of reading past either vector.
    for (std::size_t i = 1; i < csv->size() && i - 1 < flat.size(); ++i) {
      const Json::Value& record = flat[i - 1];
      EXPECT_EQ((*csv)[i].size(), keys.size()) << "csv row " << i;
      for (std::size_t k = 0; k < keys.size() && k < (*csv)[i].size(); ++k) {
        EXPECT_TRUE(SameField((*csv)[i][k], record[keys[k]])) << "csv row " << i << ", " << keys[k];
      }
    }
  }

  outputs.table = Lines(run("table"));
  // Width counts characters, so Cyrillic text and the "…" truncation mark are measured as they
  // appear on a terminal.
  for (const std::string& line : outputs.table) EXPECT_LE(Width(line), 80) << line;
  if (tabular) {
    // At least header plus records; the table may add notes after them, so the count is not exact
    // here.
    EXPECT_GE(outputs.table.size(), outputs.records.size() + 1);
    if (!outputs.table.empty()) {
      EXPECT_EQ(outputs.table.front().rfind("TIME", 0), 0u);
    }
    // The records come right after the header; notes follow a blank line.
    for (std::size_t i = 1; i <= outputs.records.size() && i < outputs.table.size(); ++i) {
      EXPECT_FALSE(outputs.table[i].empty()) << "line " << i;
    }
  }
  return outputs;
}

std::vector<std::string> Ids(const Json::Value& records) {
  std::vector<std::string> ids;
  for (const Json::Value& record : records) ids.push_back(record["id"].asString());
  return ids;
}

// A missing id adds a non-fatal failure and returns a static null value, so that the caller's
// indexing still yields nulls and its own expectations report the mismatch.
const Json::Value& ById(const Json::Value& records, const std::string& id) {
  static const Json::Value none;
  for (const Json::Value& record : records) {
    if (record["id"].asString() == id) return record;
  }
  ADD_FAILURE() << "no record " << id;
  return none;
}

// Reads the keys straight from SQLite in rowid order, independently of the tool, so that prune
// results can be checked against the file itself. `table` is pasted into the SQL, for example
// "OFFLINE".
std::vector<std::string> JournalIds(const std::string& db,
                                    const std::string& table = "ALL_OPERATIONS") {
  std::vector<std::string> ids;
  for (const Row& row : Query(db, "select ID from " + table + " order by rowid"))
    ids.push_back(row[0]);
  return ids;
}

// "YYYY-MM-DD hh:mm:ss" of the 14 digits at the start of a key.
std::string ShownTime(const std::string& id) {
  // For example, "20200301100000#17#3" gives "2020-03-01 10:00:00". The key must have at least 14
  // characters.
  return id.substr(0, 4) + "-" + id.substr(4, 2) + "-" + id.substr(6, 2) + " " + id.substr(8, 2) +
         ":" + id.substr(10, 2) + ":" + id.substr(12, 2);
}

// A file that cannot be read becomes a placeholder text, so that the comparisons using it fail
// instead of matching an empty file.
std::string ReadAll(const std::string& path) { return ReadFile(path).value_or("<unreadable>"); }

// Runs SQL that changes a journal (the test's own rows).
void Execute(const std::string& db, const std::string& sql) {
  // SQLITE_OPEN_CREATE lets this also make a new database, as the test of a journal without the
  // tool's tables does. A failed open ends the function through ASSERT.
  sqlite3* handle = nullptr;
  ASSERT_EQ(
      sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
      SQLITE_OK);
  char* message = nullptr;
  const int rc = sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, &message);
  // Only the first 400 characters of the SQL are shown, because the statements built below can be
  // very long.
  EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "") << "\n" << sql.substr(0, 400);
  sqlite3_free(message);
  sqlite3_close(handle);
}

// A POS request for a write-off of 10 points on `card`.
std::string PayBonus(const std::string& card, const std::string& cheque,
                     const std::string& dateTime, bool offline = false) {
  // The request carries the TVL root the POS sends. "Offline":true appears only for an offline
  // payment, and Transact.ID repeats the cheque number.
  return R"({"TVL":{"PayBonus":{"CardNum":")" + card + R"(","CheckNum":")" + cheque + "\"," +
         (offline ? R"("Offline":true,)" : "") +
         R"("Check":[{"art":"1","price":"95","base_price":"100","cnt":"2"}],"Transact":{"ID":")" +
         cheque + R"(","DateTime":")" + dateTime + R"(","Location":"12"}}}})";
}

std::string PayReturn(const std::string& card, const std::string& cheque,
                      const std::string& dateTime, const std::string& original) {
  // OrigTransact.ID names the cheque being returned, here cheque 17 of the settled payment.
  return R"({"TVL":{"PayReturn":{"CardNum":")" + card + R"(","CheckNum":")" + cheque +
         R"(","Check":[{"art":"1","price":"95","base_price":"100","cnt":"1"}],"Transact":{"ID":")" +
         cheque + R"(","DateTime":")" + dateTime + R"(","Location":"12"},"OrigTransact":{"ID":")" +
         original + R"("}}}})";
}

// Sends one request and returns the reply slot of `command`.
Json::Value Ask(TcpClient& pos, const std::string& request, const std::string& command) {
  // Picks the reply block of `command` under the TVL root. A missing block yields null, so a check
  // on its "err" fails instead of throwing.
  return AskReply(pos, request, seconds(20))["TVL"][command];
}

// The rows of the shared journal.
const char kSettledPayment[] = "20200301100000#17#3";
// Each key is the 14-digit time, the cheque number and the operation type joined by '#'. As the
// inserts below show, 3 is a write-off and 7 a commit; 4 is used here for a return.
const char kUndoneReturn[] = "20200301110000#18#4";
const char kRefusal[] = "20200301120000#19#3";
const char kOfflinePayment[] = "20200302100000#20#3";
const char kPendingPayment[] = "20200302110000#21#3";
const char kUnfinishedPayment[] = "20200302120000#22#3";

// Adds `count` write-offs of 20-line cheques of 2020-01-01, each with its
// commit (keys "20200101000000#B<n>#3" and "20200101000100#B<n>#7"), with
// the reply of the day's settled payment.
void AddSettledCheques(const std::string& db, int count) {
  // Builds a request with 20 lines (articles 4610 to 4629, each with a Cyrillic name) and stores
  // it in every payment row, so the rows are large. This gives list and prune real work.
  std::string lines;
  for (int i = 0; i < 20; ++i) {
    lines += std::string(i ? "," : "") + R"({"art":"46)" + std::to_string(10 + i) +
             R"(","name":"Товар номер )" + std::to_string(i) +
             R"(","price":"95.50","base_price":"100.00","cnt":"1.000","points":"0.00",)" +
             R"("flag_good":"good"})";
  }
  const std::string request =
      R"({"PayBonus":{"CardNum":"7001","Check":[)" + lines +
      R"(],"CheckNum":"B","Transact":{"DateTime":"20200101000000","ID":"B"}}})";
  // Everything happens in one transaction. A recursive CTE numbers the payments 1..count, and
  // every payment copies the Response of the shared settled payment. The second insert then gives
  // each payment a type-7 commit whose ParentID is that payment, which adds 2 * count rows. The
  // LIKE pattern matches only the payment keys, because the commits start with 20200101000100.
  Execute(db,
          "begin; with recursive n(i) as (select 1 union all select i + 1 from n where i < " +
              std::to_string(count) +
              ") insert into ALL_OPERATIONS (ID, DateTime, OperType, ChequeID, Request, Response,"
              " ErrorCode, Offline) select '20200101000000#B' || i || '#3', '20200101000000', 3,"
              " 'B' || i, '" +
              request + "', (select Response from ALL_OPERATIONS where ID = '" + kSettledPayment +
              "'), 0, 0 from n;"
              " insert into ALL_OPERATIONS (ID, DateTime, OperType, ChequeID, ParentID, Request,"
              " Response, ErrorCode, Offline) select '20200101000100#' || ChequeID || '#7',"
              " DateTime, 7, ChequeID, ID, '{\"Commit\":{}}', Response, 0, 0 from ALL_OPERATIONS"
              " where ID like '20200101000000#B%'; commit;");
}

// Tests that only read use the shared journal. Tests that change a journal work on a copy in
// scratch_, a fresh directory for each test.
class JournalTool : public ::testing::Test {
 protected:
  // The journal of the whole suite, written once by the real daemon.
  static void SetUpTestSuite() {
    // A failure here cannot fail a test directly, so it is kept in problem_. SetUp then fails
    // every test with the reason.
    store_ = std::make_unique<TempDir>();
    problem_ = MakeJournal(store_->file("journal.db3"));
  }
  static void TearDownTestSuite() { store_.reset(); }

  void SetUp() override {
    // X_OK checks that the tool exists and can be executed, so a tool that was not built gives one
    // clear message instead of failed process starts.
    ASSERT_TRUE(::access(ToolPath().c_str(), X_OK) == 0)
        << ToolPath() << " is not built: build the norvalen-journal target first";
    ASSERT_EQ(problem_, "") << "the daemon did not write the journal the tests need";
  }

  static std::string journal() { return store_->file("journal.db3"); }
  // A copy of the shared journal that a test may change.
  std::string copy(const std::string& name = "journal.db3") {
    // A byte copy of the shared journal. The name lets one test keep several copies side by side,
    // for example one per output format.
    return scratch_.writeFile(name, ReadAll(journal()));
  }
  // The commit's key carries the moment it ran, which is the day the suite runs, so it is found
  // through its ParentID rather than through a constant.
  static std::string commitId() {
    return Query(journal(), std::string("select ID from ALL_OPERATIONS where ParentID = '") +
                                kSettledPayment + "'")[0][0];
  }
  // Found the same way as the commit, through the ParentID of the undone return.
  static std::string undoId() {
    return Query(journal(), std::string("select ID from ALL_OPERATIONS where ParentID = '") +
                                kUndoneReturn + "'")[0][0];
  }

  TempDir scratch_;

 private:
  // The cash-register day; "" when it went as planned, else what did not.
  static std::string MakeJournal(const std::string& target) {
    // The cards file gives card 7001 points to write off and blocks card 7002, which the step list
    // expects to be refused with err "3".
    TavrelSim sim;
    if (!sim.start("", {"--cards", NORVALEN_SOURCE_DIR "/examples/cards.json"})) {
      return "simulator: " + sim.error();
    }
    NorvalenDaemon daemon;
    Json::Value extra(Json::objectValue);
    extra["Terminal"] = "T1";
    if (!daemon.start(sim.url(), extra)) return "daemon: " + daemon.error();
    TcpClient pos;
    if (!pos.connect(daemon.port())) return "no POS connection";

    struct Step {
      std::string request, command, err;
    };
    // Seven requests, each answered. Each becomes one row, which makes 7 of the 8 rows checked
    // below.
    const std::vector<Step> day = {
        {PayBonus("7001", "17", "20200301100000"), "PayBonus", "0"},
        {R"({"TVL":{"Commit":{}}})", "Commit", "0"},
        {PayReturn("7001", "18", "20200301110000", "17"), "PayReturn", "0"},
        {R"({"TVL":{"Undo":{}}})", "Undo", "0"},
        {PayBonus("7002", "19", "20200301120000"), "PayBonus", "3"},  // a blocked card
        {PayBonus("7001", "20", "20200302100000", true), "PayBonus", "0"},
        {PayBonus("7001", "21", "20200302110000"), "PayBonus", "0"},
    };
    // The reply's err must match the step exactly. Otherwise the journal would not hold the
    // situations that the tests name.
    for (const Step& step : day) {
      const Json::Value reply = Ask(pos, step.request, step.command);
      if (reply["err"].asString() != step.err)
        return step.request + " got " + reply.toStyledString();
    }

    // The centre holds the next payment; the daemon is killed meanwhile.
    if (!sim.setAnswer(R"({"root":"PayBonus","delay_ms":6000,"times":1})")) return sim.error();
    // sendRaw does not wait for a reply, because none will come.
    if (!pos.sendRaw(PayBonus("7001", "22", "20200302120000"))) return "cannot send cheque 22";
    const auto deadline = Clock::now() + seconds(15);
    // Polls the simulator every 20 ms, for up to 15 s, until the request is in flight. Killing the
    // daemon earlier could leave no row for cheque 22 at all.
    while (sim.stats()["in_flight"].asInt() == 0 && Clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(20));
    }
    if (sim.stats()["in_flight"].asInt() == 0) return "cheque 22 never reached the centre";
    // SIGKILL gives the daemon no chance to write the reply, so its row keeps a Request and a NULL
    // Response.
    daemon.process().kill(SIGKILL);
    if (!daemon.process().wait(seconds(10))) return "the daemon outlived SIGKILL";

    // The journal file is copied into the suite's own directory, so it outlives the daemon's
    // directory.
    const std::optional<std::string> bytes = ReadFile(daemon.journalPath());
    if (!bytes) return "no journal at " + daemon.journalPath();
    store_->writeFile("journal.db3", *bytes);
    // Exactly one row may lack a Response, and it must be cheque 22's.
    const std::vector<Row> unfinished = Query(
        target, "select ID from ALL_OPERATIONS where Request is not null and Response is null");
    if (unfinished.size() != 1 || unfinished[0][0] != kUnfinishedPayment) {
      return "the killed call left no unfinished row";
    }
    // 7 answered rows plus the unfinished one. The count comes back as text, so it is compared
    // with "8".
    if (Query(target, "select count(*) from ALL_OPERATIONS")[0][0] != "8") {
      return "the journal does not hold the 8 rows of the day";
    }
    return "";
  }

  // Static so that the one journal lives for the whole suite. TearDownTestSuite deletes its
  // directory.
  static std::unique_ptr<TempDir> store_;
  static std::string problem_;
};

std::unique_ptr<TempDir> JournalTool::store_;
std::string JournalTool::problem_;

TEST_F(JournalTool, ListShowsEachOperationWithItsOutcomeAndSettlement) {
  // The only listing of all 8 rows in all three formats. It fixes the JSON members, their order
  // and the table's columns that the other tests rely on.
  const Outputs list = RunAllFormats(journal(), {"list"});
  const std::string commit = commitId(), undo = undoId();
  EXPECT_EQ(Ids(list.records),
            (std::vector<std::string>{kSettledPayment, commit, kUndoneReturn, undo, kRefusal,
                                      kOfflinePayment, kPendingPayment, kUnfinishedPayment}))
      << "in the order the daemon wrote them";

  const Json::Value& paid = ById(list.records, kSettledPayment);
  EXPECT_EQ(paid["time"], "2020-03-01 10:00:00");
  EXPECT_EQ(paid["type"], "списание");
  EXPECT_EQ(paid["oper_type"], 3);
  EXPECT_EQ(paid["cheque"], "17");
  EXPECT_EQ(paid["card"], "7001");
  EXPECT_EQ(paid["code"], "0");
  EXPECT_EQ(paid["message"], "Успешное выполнение операции");
  EXPECT_EQ(paid["offline"], false);
  EXPECT_EQ(paid["unfinished"], false);
  EXPECT_EQ(paid["settled_by"], commit);
  EXPECT_EQ(paid["settled_type"], "фиксация");
  EXPECT_EQ(paid["settled_code"], "0");

  const Json::Value& commitRecord = ById(list.records, commit);
  EXPECT_EQ(commitRecord["type"], "фиксация");
  EXPECT_EQ(commitRecord["parent"], kSettledPayment);
  // The commit's own request holds no card, yet the listing shows the card of the payment it
  // settles.
  EXPECT_EQ(commitRecord["card"], "7001") << "a commit has the card of what it settles";
  EXPECT_EQ(commitRecord["time"], ShownTime(commit))
      << "a commit is timed by its own moment, the start of its ID";
  EXPECT_EQ(commitRecord["settled_by"], Json::Value());

  const Json::Value& returned = ById(list.records, kUndoneReturn);
  EXPECT_EQ(returned["type"], "возврат");
  EXPECT_EQ(returned["settled_by"], undo);
  EXPECT_EQ(returned["settled_type"], "отмена");
  EXPECT_EQ(ById(list.records, undo)["type"], "отмена");

  const Json::Value& refused = ById(list.records, kRefusal);
  EXPECT_EQ(refused["card"], "7002");
  // The code comes from the reply's err, not from the ErrorCode column. The query below shows that
  // the column holds 0 for this row.
  EXPECT_EQ(refused["code"], "3") << "the centre's refusal, although ErrorCode is 0";
  EXPECT_EQ(refused["message"], "Карта заблокирована");
  EXPECT_EQ(refused["result"], "3 Карта заблокирована");
  EXPECT_EQ(Query(journal(), std::string("select ErrorCode from ALL_OPERATIONS where ID = '") +
                                 kRefusal + "'")[0][0],
            "0");

  EXPECT_EQ(ById(list.records, kOfflinePayment)["offline"], true);
  EXPECT_EQ(ById(list.records, kPendingPayment)["settled_by"], Json::Value());
  const Json::Value& cut = ById(list.records, kUnfinishedPayment);
  EXPECT_EQ(cut["unfinished"], true);
  EXPECT_EQ(cut["code"], Json::Value());
  EXPECT_EQ(cut["result"], "нет ответа");

  // The table says the same in its columns.
  ASSERT_EQ(list.table.size(), 9u);
  EXPECT_EQ(list.table[0],
            "TIME                TYPE     CHEQUE CARD         RESULT           OFF SETTLED");
  EXPECT_EQ(list.table[1].rfind("2020-03-01 10:00:00 списание 17     7001         0 ", 0), 0u)
      << list.table[1];
  EXPECT_NE(list.table[1].find("фиксация"), std::string::npos);
  EXPECT_NE(list.table[5].find("3 Карта заблоки…"), std::string::npos) << list.table[5];
  EXPECT_EQ(list.table[6].substr(list.table[6].size() - 5), " да") << list.table[6];
  EXPECT_NE(list.table[8].find("нет ответа"), std::string::npos) << list.table[8];
}

TEST_F(JournalTool, ListNarrowsByTimeCardAndCheque) {
  const std::string commit = commitId(), undo = undoId();
  // The date on which the commit ran, which is the date of the suite run, taken from the commit's
  // key.
  const std::string today = ShownTime(commit).substr(0, 10);
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> ids;
  };
  // A date alone as --until covers that whole day: 2020-03-01 keeps the 10:00 and 11:00 rows. Both
  // bounds are inclusive: 11:00:00 keeps the return, and 2020-03-02 11:00:00 keeps the pending
  // payment but not the 12:00 unfinished one. Rows are filtered by the time of their own key, so
  // --since today gives only the commit and the undo.
  const std::vector<Case> cases = {
      {{"--cheque", "17"}, {kSettledPayment, commit}},
      {{"--card", "7002"}, {kRefusal}},
      {{"--card", "7001", "--until", "2020-03-01"}, {kSettledPayment, kUndoneReturn}},
      {{"--since", "2020-03-01 11:00:00", "--until", "2020-03-02 11:00:00"},
       {kUndoneReturn, kRefusal, kOfflinePayment, kPendingPayment}},
      {{"--since", today}, {commit, undo}},
      {{"--cheque", "999"}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> command = {"list"};
    command.insert(command.end(), c.options.begin(), c.options.end());
    SCOPED_TRACE(::testing::PrintToString(command));
    const Outputs list = RunAllFormats(journal(), command);
    EXPECT_EQ(Ids(list.records), c.ids);
    // Header plus one line per record, so an empty result prints only the header and no notes.
    EXPECT_EQ(list.table.size(), c.ids.size() + 1);
  }
}

TEST_F(JournalTool, PendingUnfinishedAndOfflineEachPickTheirRows) {
  struct Case {
    const char* command;
    std::vector<std::string> ids;
  };
  // pending lists every operation that nothing settled, whatever its outcome, which includes the
  // refusal and the unanswered row. unfinished lists only rows without a reply, and offline only
  // the payments made offline.
  const std::vector<Case> cases = {
      // Nothing settled them, whatever their outcome.
      {"pending", {kRefusal, kOfflinePayment, kPendingPayment, kUnfinishedPayment}},
      {"unfinished", {kUnfinishedPayment}},
      {"offline", {kOfflinePayment}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // offline prints the plain operation columns. The other two commands add the state columns.
    const bool stated = std::string(c.command) != "offline";
    const Outputs outputs =
        RunAllFormats(journal(), {c.command}, stated ? StatedKeys() : kOperationKeys);
    EXPECT_EQ(Ids(outputs.records), c.ids);
  }

  // Each written after the one before it, and the last one lost with the
  // daemon that was killed.
  const Outputs pending = RunAllFormats(journal(), {"pending"}, StatedKeys());
  for (const char* id : {kRefusal, kOfflinePayment, kPendingPayment}) {
    // Each of these was followed by a later payment, and the expected state of each is "replaced".
    EXPECT_EQ(ById(pending.records, id)["state"], "replaced") << id;
  }
  // Nothing came after cheque 22, so it was never settled.
  EXPECT_EQ(ById(pending.records, kUnfinishedPayment)["state"], "never_settled");

  const Outputs unfinished = RunAllFormats(journal(), {"unfinished"}, StatedKeys());
  std::string table;
  for (const std::string& line : unfinished.table) table += line + "\n";
  // Searched in the joined table text: the note is expected to wrap exactly at this point.
  EXPECT_NE(table.find("сверьте их с\nпроцессингом"), std::string::npos)
      << "the table says what to do with them:\n"
      << table;
  // The card filter also applies to pending: only the refusal on card 7002 is left.
  EXPECT_EQ(RunAllFormats(journal(), {"pending", "--card", "7002"}, StatedKeys()).records.size(),
            1u);
}

TEST_F(JournalTool, ShowGivesOneOperationWholeWithItsSettlement) {
  const std::string commit = commitId();
  std::vector<std::string> keys = kOperationKeys;
  // The 13 raw journal fields that show adds between the operation keys and the state keys, making
  // 34 columns.
  for (const char* key :
       {"request", "response", "DateTime", "OrderUUID", "ChequeRownum", "Terminal", "LocationID",
        "Shift", "ShiftDate", "ErrorCode", "Status", "Offline", "BatchID"}) {
    keys.emplace_back(key);
  }
  keys.insert(keys.end(), kStateKeys.begin(), kStateKeys.end());

  const Outputs paid = RunAllFormats(journal(), {"show", kSettledPayment}, keys, false);
  ASSERT_EQ(paid.records.size(), 1u);
  const Json::Value& whole = paid.records[0];
  // request and response appear as parsed JSON, not as text. The stored request is the block
  // inside the POS root.
  EXPECT_EQ(whole["request"]["PayBonus"]["CheckNum"], "17");
  EXPECT_EQ(whole["request"]["PayBonus"]["Check"][0]["price"], "95");
  EXPECT_EQ(whole["response"]["InfoMsg"], "Зарезервировано к списанию: 10.00");
  EXPECT_EQ(whole["Terminal"], "T1");
  EXPECT_EQ(whole["settled_by"], commit);
  ASSERT_EQ(whole["children"].size(), 1u);
  EXPECT_EQ(whole["children"][0]["id"], commit);
  EXPECT_EQ(whole["children"][0]["response"]["InfoMsg"], "Списано бонусов: 10.00");
  // The csv lists the operation and then its child: header, payment, commit.
  ASSERT_EQ(paid.csv.size(), 3u) << "the operation, then what settled it";
  EXPECT_EQ(paid.csv[1][0], kSettledPayment);
  EXPECT_EQ(paid.csv[2][0], commit);
  std::string table;
  for (const std::string& line : paid.table) table += line + "\n";
  // The labels are padded to 14 columns ("ID:" followed by spaces), and the request is printed
  // compactly on its label's line.
  for (const std::string& part :
       {std::string("ID:           ") + kSettledPayment,
        std::string("Request:      {\"PayBonus\":"), std::string("Фиксация и отмена:"), commit}) {
    EXPECT_NE(table.find(part), std::string::npos) << part << "\n" << table;
  }

  const Outputs settling = RunAllFormats(journal(), {"show", commit}, keys, false);
  ASSERT_EQ(settling.records.size(), 1u);
  EXPECT_EQ(settling.records[0]["parent"], kSettledPayment);
  EXPECT_EQ(settling.records[0]["card"], "7001");
  EXPECT_EQ(settling.records[0]["request"], ParseJson(R"({"Commit":{}})"));

  // The unfinished row shows a null response and its full request, and the table names what to do
  // with it.
  const Outputs cut = RunAllFormats(journal(), {"show", kUnfinishedPayment}, keys, false);
  ASSERT_EQ(cut.records.size(), 1u);
  EXPECT_EQ(cut.records[0]["response"], Json::Value());
  EXPECT_EQ(cut.records[0]["request"]["PayBonus"]["CheckNum"], "22");
  table.clear();
  for (const std::string& line : cut.table) table += line + "\n";
  EXPECT_NE(table.find("нет ответа : исход сверить с процессингом"), std::string::npos) << table;

  // A key without its last part names no row: show matches whole keys only. In every format it
  // exits 3, prints nothing, and gives one line naming the key.
  for (const char* format : {"table", "csv", "json"}) {
    ProcessResult none =
        Journal({"--db", journal(), "--format", format, "show", "20200301100000#17"});
    EXPECT_EQ(none.status, ExitStatus::Exited(3)) << Shown(none);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(Lines(none.err).size(), 1u) << none.err;
    EXPECT_NE(none.err.find("20200301100000#17"), std::string::npos) << none.err;
  }
}

TEST_F(JournalTool, PruneRemovesOnlySettledOperationsWithTheirSettlements) {
  const std::string commit = commitId(), undo = undoId();
  // Two settled groups, each an operation with its settlement: 4 rows, 2 operations.
  const std::vector<std::string> settled = {kSettledPayment, commit, kUndoneReturn, undo};
  const std::vector<std::string> kept = {kRefusal, kOfflinePayment, kPendingPayment,
                                         kUnfinishedPayment};
  for (const char* format : {"table", "csv", "json"}) {
    SCOPED_TRACE(format);
    // A separate copy for each format, because each pass prunes its own file.
    const std::string db = copy(std::string(format) + ".db3");
    const std::string before = ReadAll(db);
    auto prune = [&](bool dryRun) {
      std::vector<std::string> args = {"--db",  db,         "--format",  format,
                                       "prune", "--before", "2999-01-01"};
      if (dryRun) args.push_back("--dry-run");
      ProcessResult r = Journal(args);
      EXPECT_EQ(r.status, ExitStatus::Exited(0)) << Shown(r);
      if (std::string(format) == "table") {
        for (const std::string& line : Lines(r.out)) EXPECT_LE(Width(line), 80) << line;
      }
      return r.out;
    };
    // Reads the removed keys from json or csv. For the table format it returns nothing and is
    // never called; the table is checked by its texts.
    auto removed = [&](const std::string& out) {
      if (std::string(format) == "json") return Ids(ParseJson(out));
      std::vector<std::string> ids;
      if (std::string(format) == "csv") {
        std::string error;
        std::optional<std::vector<CsvRecord>> csv = ParseCsv(out, &error);
        EXPECT_TRUE(csv) << error;
        for (std::size_t i = 1; csv && i < csv->size(); ++i) ids.push_back((*csv)[i][0]);
      }
      return ids;
    };

    const std::string dry = prune(true);
    // The dry run must leave the file byte for byte as it was, not just keep the same rows.
    EXPECT_EQ(ReadAll(db), before) << "a dry run leaves the file as it was";
    const std::string real = prune(false);
    EXPECT_EQ(JournalIds(db), kept);
    // The offline payment's row in the OFFLINE table survives with it.
    EXPECT_EQ(JournalIds(db, "OFFLINE"), std::vector<std::string>{kOfflinePayment});
    // A second prune finds nothing left to remove.
    const std::string again = prune(false);
    EXPECT_EQ(JournalIds(db), kept) << "nothing more to remove";

    if (std::string(format) == "table") {
      // The dry run and the real run print the same counts, 4 rows in 2 operations. The real run
      // also echoes the bound with its time part and lists what it removed.
      EXPECT_NE(
          dry.find("Пробный запуск, журнал не изменён.\nБыло бы удалено строк: 4 (операций: 2)"),
          std::string::npos)
          << dry;
      EXPECT_NE(real.find("Удалено строк: 4 (операций: 2) старше 2999-01-01 00:00:00"),
                std::string::npos)
          << real;
      EXPECT_NE(again.find("Удалено строк: 0 (операций: 0)"), std::string::npos) << again;
      EXPECT_NE(real.find("2020-03-01 10:00:00 списание 17"), std::string::npos) << real;
    } else {
      EXPECT_EQ(removed(dry), settled);
      EXPECT_EQ(removed(real), settled);
      EXPECT_EQ(removed(again), std::vector<std::string>{});
    }
  }
}

TEST_F(JournalTool, PruneKeepsAGroupUntilAllItsTimesAreOld) {
  const std::string db = copy();
  // A settled payment of 2020 with its commit of 2020, besides the day's,
  // whose commit and undo are of today.
  Execute(
      db,
      "insert into ALL_OPERATIONS (ID, DateTime, OperType, ChequeID, Request, Response,"
      " ErrorCode, Offline) select '20200110100000#40#3', '20200110100000', 3, '40', Request,"
      " Response, 0, 0 from ALL_OPERATIONS where ID = '" +
          std::string(kSettledPayment) +
          "';"
          "insert into ALL_OPERATIONS (ID, DateTime, OperType, ChequeID, ParentID, Request,"
          " Response, ErrorCode, Offline) select '20200110100500#40#7', '20200110100000', 7, '40',"
          " '20200110100000#40#3', Request, Response, 0, 0 from ALL_OPERATIONS where ParentID = '" +
          std::string(kSettledPayment) + "'");
  const std::vector<std::string> all = JournalIds(db);
  // 8 shared rows plus the old payment and its commit.
  ASSERT_EQ(all.size(), 10u);

  // After the day's cheques, before their settlement: only the old group goes.
  ProcessResult r = Journal({"--db", db, "--format", "json", "prune", "--before", "2020-12-31"});
  ASSERT_EQ(r.status, ExitStatus::Exited(0)) << Shown(r);
  EXPECT_EQ(Ids(ParseJson(r.out)),
            (std::vector<std::string>{"20200110100000#40#3", "20200110100500#40#7"}));
  EXPECT_EQ(JournalIds(db).size(), 8u);

  // --keep-days counts back from today, which the day's settlements are of.
  r = Journal({"--db", db, "--format", "json", "prune", "--keep-days", "1"});
  ASSERT_EQ(r.status, ExitStatus::Exited(0)) << Shown(r);
  EXPECT_EQ(Ids(ParseJson(r.out)), std::vector<std::string>{});
  EXPECT_EQ(JournalIds(db).size(), 8u);
}

TEST_F(JournalTool, TheDaemonKeepsServingWhileTheToolReadsAndPrunesALargeJournal) {
  // 10000 settled 20-line cheques of 2020 under the day's rows.
  const std::string db = copy("tavrel.db3");
  // 10000 groups, 20000 rows in all.
  constexpr int kGroups = 10000;
  AddSettledCheques(db, kGroups);
  ASSERT_EQ(Query(db, "select count(*) from ALL_OPERATIONS")[0][0],
            std::to_string(8 + 2 * kGroups));

  TavrelSim sim;
  ASSERT_TRUE(sim.start()) << sim.error();
  NorvalenDaemon daemon;
  Json::Value extra(Json::objectValue);
  extra["DbPath"] = scratch_.path();
  ASSERT_TRUE(daemon.start(sim.url(), extra)) << daemon.error();
  TcpClient pos;
  ASSERT_TRUE(pos.connect(daemon.port()));

  // cheque numbers keep counting across both runs of serveWhile, so every payment key is unique.
  int cheque = 0;
  std::vector<std::string> paid;
  Clock::duration slowest{};
  // Payments, commits and connection checks while `tool` runs; how many
  // were answered before it ended.
  auto serveWhile = [&](Process& tool) {
    int during = 0;
    while (tool.running() && during < 400) {
      const std::string number = "L" + std::to_string(++cheque);
      const struct {
        std::string request, command;
      } steps[] = {{PayBonus("7001", number, "20200401100000"), "PayBonus"},
                   {R"({"TVL":{"Commit":{}}})", "Commit"},
                   {R"({"TVL":{"Connect":{}}})", "Connect"}};
      for (const auto& step : steps) {
        const auto start = Clock::now();
        const Json::Value reply = Ask(pos, step.request, step.command);
        slowest = std::max(slowest, Clock::now() - start);
        EXPECT_EQ(reply["err"], "0") << step.command << " of cheque " << number << ": " << reply;
      }
      // The payment key is the fixed DateTime with this cheque's number and type 3, to be looked
      // up once both runs are done.
      paid.push_back("20200401100000#" + number + "#3");
      if (tool.running()) ++during;
    }
    return during;
  };

  Process lister;
  ASSERT_TRUE(lister.start(ToolPath(), {"--db", db, "--format", "json", "list"}));
  const int duringList = serveWhile(lister);
  ASSERT_EQ(lister.wait(seconds(120)), ExitStatus::Exited(0)) << lister.stderrText();
  // At least the 20008 rows, plus whatever was paid while the tool ran.
  EXPECT_GE(ParseJson(lister.stdoutText()).size(), static_cast<unsigned>(8 + 2 * kGroups));

  Process pruner;
  ASSERT_TRUE(
      pruner.start(ToolPath(), {"--db", db, "--format", "csv", "prune", "--before", "2020-02-01"}));
  const int duringPrune = serveWhile(pruner);
  ASSERT_EQ(pruner.wait(seconds(120)), ExitStatus::Exited(0)) << pruner.stderrText();
  std::string error;
  std::optional<std::vector<CsvRecord>> removed = ParseCsv(pruner.stdoutText(), &error);
  ASSERT_TRUE(removed) << error;
  // Header plus the 20000 rows of the added groups.
  EXPECT_EQ(removed->size(), 1u + 2 * kGroups);

  // If no round overlapped a run, the timing checks below would say nothing about serving beside
  // the tool.
  EXPECT_GT(duringList, 0) << "no payment overlapped the list: the test proves nothing";
  EXPECT_GT(duringPrune, 0) << "no payment overlapped the prune: the test proves nothing";
  EXPECT_LT(slowest, seconds(3)) << "the tool held a payment up for "
                                 << std::chrono::duration_cast<milliseconds>(slowest).count()
                                 << " ms";
  EXPECT_EQ(Query(db, "select count(*) from ALL_OPERATIONS where ID like '20200101%'")[0][0], "0");
  // Each payment made beside the tool has its reply and exactly one commit.
  for (const std::string& id : paid) {
    const std::vector<Row> row = Query(db,
                                       "select Response is not null, (select count(*) from"
                                       " ALL_OPERATIONS c where c.ParentID = p.ID) from"
                                       " ALL_OPERATIONS p where ID = '" +
                                           id + "'");
    ASSERT_EQ(row.size(), 1u) << id;
    EXPECT_EQ(row[0], (Row{"1", "1"})) << id << ": the payment and its commit are journalled";
  }
  // Every unsettled row of the shared journal is still there after the prune.
  EXPECT_EQ(Query(db, "select count(*) from ALL_OPERATIONS where ID in ('" + std::string(kRefusal) +
                          "','" + kOfflinePayment + "','" + kPendingPayment + "','" +
                          kUnfinishedPayment + "')")[0][0],
            "4");
}

// Longer than one wait of the tool for a lock, far shorter than its
// patience: the tool waits for the journal instead of giving up.
TEST_F(JournalTool, AJournalLockedForAWhileIsReadAndPrunedOnceItIsFree) {
  const std::string db = copy();
  // Runs the tool with `args` while another connection holds the journal
  // exclusively for 2.5 s; its standard output once it has ended.
  auto whileLocked = [&](const std::vector<std::string>& args) {
    sqlite3* holder = nullptr;
    EXPECT_EQ(sqlite3_open_v2(db.c_str(), &holder, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    const auto locked = Clock::now();
    Process tool;
    EXPECT_TRUE(tool.start(ToolPath(), args));
    // The tool must still be running when the lock ends, having waited rather than given up.
    std::this_thread::sleep_for(milliseconds(2500));
    EXPECT_TRUE(tool.running()) << "the tool gave up while the journal was locked:\n"
                                << tool.stderrText();
    EXPECT_EQ(sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(holder);
    EXPECT_EQ(tool.wait(seconds(60)), ExitStatus::Exited(0)) << tool.stderrText();
    // It cannot have finished before the lock was freed.
    EXPECT_GE(Clock::now() - locked, milliseconds(2500));
    return tool.stdoutText();
  };

  // The 8 rows of the copy, read once the lock was gone.
  EXPECT_EQ(ParseJson(whileLocked({"--db", db, "--format", "json", "list"})).size(), 8u);
  EXPECT_EQ(Ids(ParseJson(
                whileLocked({"--db", db, "--format", "json", "prune", "--before", "2999-01-01"}))),
            (std::vector<std::string>{kSettledPayment, commitId(), kUndoneReturn, undoId()}));
  EXPECT_EQ(JournalIds(db).size(), 4u);
}

// A journal that another program holds past the tool's patience: the tool
// says after about a second that it waits (one line), gives up when --wait
// has passed with status 4, as for any read that fails, and reads the same
// journal as soon as it is free. Each command opens the journal its own way.
TEST_F(JournalTool, AJournalHeldPastTheWaitIsSaidAfterASecondAndGivesStatus4) {
  const std::string db = copy();
  // Each command opens the journal its own way, so each one is checked against the same exclusive
  // lock.
  const std::vector<std::vector<std::string>> commands = {
      {"list"}, {"show", kSettledPayment}, {"prune", "--before", "2999-01-01"}};
  for (const std::vector<std::string>& command : commands) {
    SCOPED_TRACE(command[0]);
    // args[3] holds the --wait value, which is set to "0" below for the run on the free journal.
    std::vector<std::string> args = {"--db", db, "--wait", "3"};
    args.insert(args.end(), command.begin(), command.end());
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open_v2(db.c_str(), &holder, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    const auto started = Clock::now();
    Process tool;
    ASSERT_TRUE(tool.start(ToolPath(), args)) << tool.error();
    Clock::duration told{};
    // Polls every 20 ms until the tool writes to stderr, ends, or 10 s pass. told measures how
    // long the first stderr output took.
    while (tool.running() && tool.stderrText().empty() && Clock::now() - started < seconds(10)) {
      std::this_thread::sleep_for(milliseconds(20));
    }
    told = Clock::now() - started;
    const std::optional<ExitStatus> status = tool.wait(seconds(20));
    const auto ended = Clock::now() - started;
    // Unlocked only after the tool has ended, so the tool gave up while the lock was still held.
    sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(holder);

    const std::vector<std::string> lines = Lines(tool.stderrText());
    // Exactly two lines: the notice that it waits, then the read error. The error names the path,
    // the 3 s wait and SQLite's own message.
    ASSERT_EQ(lines.size(), 2u) << tool.stderrText();
    EXPECT_EQ(lines[0], "norvalen-journal: журнал занят другой программой : жду его не дольше 3 с");
    EXPECT_EQ(lines[1], "norvalen-journal: ошибка чтения журнала " + db +
                            " : журнал занят другой программой дольше 3 с (database is locked)");
    // The notice comes after about a second (0.9 to 2 s), not at once and not only when the tool
    // gives up.
    EXPECT_GE(told, milliseconds(900));
    EXPECT_LT(told, milliseconds(2000)) << "the wait is said after about a second";
    EXPECT_EQ(status, ExitStatus::Exited(4));
    // Status 4 comes after the 3 s wait: no sooner, and well before 6 s.
    EXPECT_GE(ended, seconds(3));
    EXPECT_LT(ended, seconds(6));
    EXPECT_EQ(tool.stdoutText(), "");

    // Free again: the same call reads it, and says nothing of waiting.
    args[3] = "0";
    // With the lock gone, even --wait 0 reads the journal, and nothing is said about waiting.
    const ProcessResult freed = Journal(args);
    EXPECT_EQ(freed.status, ExitStatus::Exited(0)) << Shown(freed);
    EXPECT_EQ(freed.err, "");
  }
  // The wait has to be a number. 0 and 3 work above; -1, 3601, a word and an empty value are each
  // refused as bad usage naming --wait.
  for (const char* wrong : {"-1", "3601", "x", ""}) {
    const ProcessResult r = Journal({"--db", db, "--wait", wrong, "list"});
    EXPECT_EQ(r.status, ExitStatus::Exited(1)) << wrong << "\n" << Shown(r);
    EXPECT_NE(r.err.find("--wait"), std::string::npos) << r.err;
  }
}

// Keys are shown whole wherever show's table prints them, however long a
// cheque number makes them, so that they can be copied into the next call:
// the commit that settled a row in its table, what a commit settles, and
// the row itself.
TEST_F(JournalTool, ShowPrintsEveryKeyWhole) {
  const std::string db = copy();
  // A 60-digit cheque number gives 77-character keys. After the 14-column label the ID line has 91
  // characters, past the 80 that other lines keep to.
  const std::string cheque(60, '7');
  const std::string payment = "20200301100000#" + cheque + "#3";
  const std::string commit = "20200301100500#" + cheque + "#7";
  // A payment and its commit. The commit's DateTime column says 10:00:00, but its key says
  // 10:05:00.
  Execute(db,
          "begin; insert into ALL_OPERATIONS (ID, DateTime, OperType, ChequeID, Request, Response,"
          " ErrorCode, Offline) values ('" + payment + "', '20200301100000', 3, '" + cheque +
              "', '{\"PayBonus\":{\"CardNum\":\"7001\"}}', '{\"err\":\"0\",\"errMsg\":\"ok\"}',"
              " 0, 0); insert into ALL_OPERATIONS (ID, DateTime, OperType, ChequeID, ParentID,"
              " Request, Response, ErrorCode, Offline) values ('" + commit +
              "', '20200301100000', 7, '" + cheque + "', '" + payment +
              "', '{\"Commit\":{}}', '{\"err\":\"0\",\"errMsg\":\"ok\"}', 0, 0); commit;");
  struct Case {
    std::string id;
    std::vector<std::string> lines;  // each must stand whole on a line of its own
  };
  // The payment's settlement line shows the commit key whole, with the time taken from the key
  // (10:05:00). The commit's table names the key of the row it settles.
  const Case cases[] = {
      {payment, {"ID:           " + payment, commit + " фиксация 2020-03-01 10:05:00 0 ok"}},
      {commit, {"ID:           " + commit, "Settles:      " + payment}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const ProcessResult r = Journal({"--db", db, "show", c.id});
    ASSERT_EQ(r.status, ExitStatus::Exited(0)) << Shown(r);
    const std::vector<std::string> lines = Lines(r.out);
    for (const std::string& expected : c.lines) {
      // Each expected text must be a whole line, so a key broken over two lines fails.
      EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end())
          << expected << "\n" << r.out;
    }
  }
}

// A writer that died in the middle of a write leaves its rollback file
// beside the journal; only a writer may roll it back.
TEST_F(JournalTool, AWriteCutByACrashIsNamedAndTheNextWriteRollsItBack) {
  // With 2000 added groups (4000 more rows) the delete below changes more pages than the cache
  // holds.
  const std::string source = copy("source.db3");
  AddSettledCheques(source, 2000);
  // A copy taken while a large delete has spilled into the file, as a
  // crash at that moment would leave it.
  const std::string db = scratch_.file("crashed.db3");
  {
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open_v2(source.c_str(), &writer, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    // cache_size 10 forces the open transaction to write changed pages into the database file.
    // SQLite's rollback file "-journal" then holds the old pages. The database file and the
    // rollback file are copied together, as a crash at that moment would leave them.
    ASSERT_EQ(sqlite3_exec(writer,
                           "pragma cache_size = 10; begin;"
                           " delete from ALL_OPERATIONS where ID like '20200101%';",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    scratch_.writeFile("crashed.db3", ReadAll(source));
    scratch_.writeFile("crashed.db3-journal", ReadAll(source + "-journal"));
    // The source is rolled back and closed only after copying, and it is not used again.
    sqlite3_exec(writer, "rollback", nullptr, nullptr, nullptr);
    sqlite3_close(writer);
  }

  // Reading commands, and prune as a dry run, must not roll back someone else's write. Each exits
  // 2 with one line naming the rollback file.
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"list"}, {"prune", "--before", "2021-01-01", "--dry-run"}}) {
    std::vector<std::string> args = {"--db", db};
    args.insert(args.end(), command.begin(), command.end());
    ProcessResult r = Journal(args);
    EXPECT_EQ(r.status, ExitStatus::Exited(2)) << Shown(r);
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find("прервана сбоем"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(db + "-journal"), std::string::npos) << r.err;
  }
  EXPECT_TRUE(ReadFile(db + "-journal")) << "reading leaves the rollback file alone";

  // prune writes: it rolls the cut write back first, then prunes as usual.
  ProcessResult prune = Journal({"--db", db, "--format", "csv", "prune", "--before", "2021-01-01"});
  EXPECT_EQ(prune.status, ExitStatus::Exited(0)) << Shown(prune);
  // Header plus 4000 removed rows, which proves the rollback brought the deleted rows back before
  // pruning.
  EXPECT_EQ(Lines(prune.out).size(), 1u + 2 * 2000);
  // What remains is the shared journal's 8 rows. The day's settled groups stay because their
  // settlements are too new for 2021-01-01.
  EXPECT_EQ(JournalIds(db), JournalIds(journal()));
}

TEST_F(JournalTool, AJournalThatCannotBeOpenedGivesStatus2AndOneLine) {
  // Text that is not a database, an empty file, a database without the journal's tables, a missing
  // file, a directory, and a configuration pointing into a missing directory.
  const std::string garbage = scratch_.writeFile("garbage.db3", "this is no database, just text\n");
  const std::string empty = scratch_.writeFile("empty.db3", "");
  const std::string other = scratch_.file("other.db3");
  Execute(other, "create table T (a)");
  const std::string config =
      scratch_.writeFile("tavrel.conf", R"({"DbPath": ")" + scratch_.file("no-such-dir") + R"("})");
  struct Case {
    std::vector<std::string> where;
    std::string named;
  };
  const std::vector<Case> cases = {
      {{"--db", scratch_.file("missing.db3")}, scratch_.file("missing.db3")},
      {{"--db", scratch_.path()}, scratch_.path()},
      {{"--db", garbage}, garbage},
      {{"--db", empty}, empty},
      {{"--db", other}, other},
      {{"--config", config}, scratch_.file("no-such-dir/tavrel.db3")},
  };
  const std::vector<std::vector<std::string>> commands = {
      {"list"},    {"pending"},   {"unfinished"},
      {"offline"}, {"show", "x"}, {"prune", "--before", "2999-01-01"}};
  // Every command fails the same way for every unusable journal: status 2, no stdout, one line
  // naming the path.
  for (const Case& c : cases) {
    for (const std::vector<std::string>& command : commands) {
      std::vector<std::string> args = c.where;
      args.insert(args.end(), command.begin(), command.end());
      SCOPED_TRACE(::testing::PrintToString(args));
      ProcessResult r = Journal(args);
      EXPECT_EQ(r.status, ExitStatus::Exited(2)) << Shown(r);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
      EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
    }
  }
  // Opening never creates a journal, and it leaves the text and the empty file as they were.
  EXPECT_FALSE(ReadFile(scratch_.file("missing.db3"))) << "no journal is ever created";
  EXPECT_EQ(ReadAll(garbage), "this is no database, just text\n");
  EXPECT_EQ(ReadAll(empty), "");

  // The next call with a journal works as usual.
  ProcessResult good = Journal({"--db", journal(), "--format", "json", "list"});
  EXPECT_EQ(good.status, ExitStatus::Exited(0)) << Shown(good);
  EXPECT_EQ(ParseJson(good.out).size(), 8u);
}

TEST_F(JournalTool, BadUsageGivesStatus1AndTheRightCallThenWorks) {
  // Each case breaks one rule: no command, an unknown command or format, an impossible date or
  // time, a date in the wrong form, a missing or empty value, an unknown option or extra argument,
  // two prune bounds, a negative or non-numeric --keep-days, or an option that belongs to another
  // command.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"lst"},
      {"list", "--format", "xml"},
      {"list", "--since", "2020-13-01"},
      {"list", "--until", "2020-02-30"},
      {"list", "--since", "2020-03-01 24:00:00"},
      {"list", "--since", "01.03.2020"},
      {"list", "--card"},
      {"list", "--card", ""},
      {"list", "--bogus"},
      {"list", "extra"},
      {"show"},
      {"show", "a", "b"},
      {"prune"},
      {"prune", "--before", "2020-01-01", "--keep-days", "30"},
      {"prune", "--keep-days", "-1"},
      {"prune", "--keep-days", "ninety"},
      {"prune", "--before", "yesterday"},
      {"prune", "--before", "2020-01-01", "--card", "7001"},
      {"list", "--before", "2020-01-01"},
      {"pending", "--dry-run"},
      {"show", "x", "--cheque", "17"},
  };
  for (const std::vector<std::string>& command : cases) {
    std::vector<std::string> args = {"--db", journal()};
    args.insert(args.end(), command.begin(), command.end());
    SCOPED_TRACE(::testing::PrintToString(command));
    ProcessResult r = Journal(args);
    EXPECT_EQ(r.status, ExitStatus::Exited(1)) << Shown(r);
    EXPECT_EQ(r.out, "");
    // Every usage error starts with the tool's name and prints nothing on stdout.
    EXPECT_EQ(r.err.rfind("norvalen-journal: ", 0), 0u) << r.err;
  }
  // None of the refused prunes touched the shared journal.
  EXPECT_EQ(JournalIds(journal()).size(), 8u) << "a refused prune removes nothing";

  ProcessResult help = Journal({"--help"});
  EXPECT_EQ(help.status, ExitStatus::Exited(0)) << Shown(help);
  EXPECT_NE(help.out.find("prune --before"), std::string::npos) << help.out;
  // The help text keeps to 80 columns too.
  for (const std::string& line : Lines(help.out)) EXPECT_LE(Width(line), 80) << line;

  ProcessResult right =
      Journal({"--db", journal(), "list", "--since", "2020-03-01", "--format", "csv"});
  EXPECT_EQ(right.status, ExitStatus::Exited(0)) << Shown(right);
}

TEST_F(JournalTool, FindsTheJournalThroughTheConfigurationAsTheDaemonDoes) {
  scratch_.writeFile("shop/db/ops.db3", ReadAll(journal()));
  struct Case {
    std::string config;
    std::string warning;  // part of the one stderr line, or "" for none
  };
  // A relative DbPath is taken from the working directory, and a DataBaseFile that is a whole path
  // is used as it is, whatever DbPath says.
  const std::vector<Case> cases = {
      // Relative to the directory it runs in, as the daemon's paths are.
      {R"({"DbPath": "shop/db", "DataBaseFile": "ops.db3"})", ""},
      {R"({"DbPath": "/nowhere", "DataBaseFile": ")" + scratch_.file("shop/db/ops.db3") + R"("})",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    const std::string config = scratch_.writeFile("tavrel.conf", c.config);
    ProcessOptions here;
    // Run from the scratch directory, so that "shop/db" names the copy written above.
    here.workingDir = scratch_.path();
    ProcessResult r = Journal({"--config", config, "--format", "json", "list"}, here);
    EXPECT_EQ(r.status, ExitStatus::Exited(0)) << Shown(r);
    EXPECT_EQ(ParseJson(r.out).size(), 8u);
    if (c.warning.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
      EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
    }
  }
  // A file that does not read whole gives none of its keys, as the daemon
  // takes none of them: the warning, and the journal the defaults name.
  const std::string broken = scratch_.writeFile(
      "tavrel.conf", "/* a register */ {\"DbPath\": \"shop/db\", \"DataBaseFile\": \"ops.db3\",");
  ProcessOptions here;
  here.workingDir = scratch_.path();
  ProcessResult r = Journal({"--config", broken, "--format", "json", "list"}, here);
  // A warning names the broken file, the journal then used is the default path, and nothing from
  // "ops.db3" appears in the output.
  EXPECT_NE(r.err.find("ошибка в файле конфигурации " + broken), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("/var/opt/norvalen/db/tavrel.db3"), std::string::npos) << Shown(r);
  EXPECT_EQ(r.out.find("ops"), std::string::npos) << r.out;
}

TEST_F(JournalTool, RowsWithBrokenOrHugeTextsAreShownAndTheRowsAfterThemToo) {
  const std::string db = copy();
  // 300 two-byte letters, longer than any column, to check truncation and wrapping by characters.
  std::string cyrillic;
  for (int i = 0; i < 300; ++i) cyrillic += "щ";
  std::string hugeCheck;
  // 5000 check lines, so the request is far longer than any terminal line.
  for (int i = 0; i < 5000; ++i) {
    hugeCheck +=
        std::string(i ? "," : "") + R"({"art":")" + std::to_string(i) + R"(","price":"1"})";
  }
  const std::string hugeRequest =
      R"({"PayBonus":{"CardNum":"1234567890123456789","Check":[)" + hugeCheck + "]}}";
  const std::string hugeResponse = R"({"err":"77","errMsg":")" + cyrillic + R"("})";
  // Three rows: a request cut mid-text with an HTML reply, ErrorCode 23 and a DateTime that is no
  // time; a huge one with a 19-digit card and err 77; and a normal one after them, which must
  // still be shown.
  Execute(
      db,
      "insert into ALL_OPERATIONS (ID, DateTime, OperType, ChequeID, Request, Response,"
      " ErrorCode, Offline) values"
      " ('20200305100000#30#3', 'когда-то', 3, '30', '{\"PayBonus\":{\"CardNum\":\"70',"
      "  '<html>gateway</html>', 23, 0),"
      " ('20200305110000#31#3', '20200305110000', 3, '31', '" +
          hugeRequest + "', '" + hugeResponse +
          "', 0, 0),"
          " ('20200305120000#32#3', '20200305120000', 3, '32',"
          "  '{\"PayBonus\":{\"CardNum\":\"7005\"}}', '{\"err\":\"0\",\"errMsg\":\"ок\"}', 0, 0)");

  const Outputs list = RunAllFormats(db, {"list"});
  // The 8 shared rows plus the 3 added ones.
  ASSERT_EQ(list.records.size(), 11u);
  const Json::Value& cut = ById(list.records, "20200305100000#30#3");
  EXPECT_EQ(cut["card"], Json::Value()) << "a cut request names no card";
  EXPECT_EQ(cut["time"], Json::Value()) << "a DateTime that is no time";
  // A reply that is not JSON has no err, so the result falls back to the journal's ErrorCode.
  EXPECT_EQ(cut["result"], "код 23") << "a reply that is not JSON: the journal's code";
  const Json::Value& huge = ById(list.records, "20200305110000#31#3");
  EXPECT_EQ(huge["card"], "1234567890123456789");
  EXPECT_EQ(huge["message"], cyrillic);
  const Json::Value& after = ById(list.records, "20200305120000#32#3");
  EXPECT_EQ(after["card"], "7005");
  EXPECT_EQ(after["result"], "0 ок");
  // CARD is 12 characters wide, RESULT 16.
  EXPECT_NE(list.table[10].find(" 12345678901… "), std::string::npos) << list.table[10];
  // RESULT is 16 wide: "77 " (3) plus 12 letters (24 bytes) plus "…".
  EXPECT_NE(list.table[10].find(" 77 " + cyrillic.substr(0, 2 * 12) + "…"), std::string::npos)
      << list.table[10];
  EXPECT_EQ(
      Ids(RunAllFormats(db, {"list", "--since", "2020-03-05", "--until", "2020-03-06"}).records),
      (std::vector<std::string>{"20200305110000#31#3", "20200305120000#32#3"}))
      << "a row without a time is outside every time bound";

  // show wraps the texts at the terminal's width and loses none of them.
  ProcessResult show = Journal({"--db", db, "show", "20200305110000#31#3"});
  ASSERT_EQ(show.status, ExitStatus::Exited(0)) << Shown(show);
  // into points to the text being collected: set on a Request: or Response: line, kept over
  // indented continuation lines, and cleared by any other line.
  std::string request, response, *into = nullptr;
  for (const std::string& line : Lines(show.out)) {
    EXPECT_LE(Width(line), 80) << line;
    if (line.rfind("Request:", 0) == 0)
      into = &request;
    else if (line.rfind("Response:", 0) == 0)
      into = &response;
    else if (line.empty() || line[0] != ' ')
      into = nullptr;
    // The 14-column label or indent is stripped. If the pieces join back into the stored text
    // exactly, the wrapping only added line breaks and indents.
    if (into != nullptr && line.size() > 14) *into += line.substr(14);
  }
  EXPECT_EQ(request, hugeRequest);
  EXPECT_EQ(response, hugeResponse);
}

// A journal of every situation a row may be in, written row by row in this
// order (rowid), cheques of 2020-04-01 at station 12.
const char kRepeatedPaid[] = "20200401100000#41#3";    // repeated, the repeat committed
// The return shares the write-off's UUID.
const char kReturnOfOrder[] = "20200401100500#41r#4";  // a return under the same UUID
const char kRepeatPaid[] = "20200401100000#41#3#2";    // the repeat of cheque 41
const char kRepeatCommit[] = "20200401101000#41#7";
const char kOtherTerminal[] = "20200401110000#42#3";     // no UUID; terminal T1
// Same cheque and time as kOtherTerminal, but at T2.
const char kOtherTerminal2[] = "20200401110000#42#3#2";  // the same cheque at T2: another order
const char kOtherUndo[] = "20200401111000#42#8";
const char kCutPaid[] = "20200401120000#44#3";  // unanswered, then repeated
const char kCutRepeat[] = "20200401120000#44#3#2";
// Its reply err is 6.
const char kCutRepeatUndo[] = "20200401121000#44#8";    // refused: already committed
const char kCutSettled[] = "20200401130000#45#3";       // unanswered, yet committed
// A commit without a reply, followed by an answered one.
const char kCutCommit[] = "20200401131000#45#7";        // unanswered
const char kLaterCommit[] = "20200401131500#45#7";      // answered
// Its parent key names a row that is not in this journal.
const char kLoneUndo[] = "20200401140000#49#8";         // unanswered, nothing after it
const char kOfflineRepeated[] = "20200401141000#50#3";  // offline, then repeated
const char kOfflineRepeat[] = "20200401141000#50#3#2";
const char kOfflineRepeatCommit[] = "20200401142000#50#7";
const char kCutRequest[] = "20200401143000#51#3";   // its request cut short
const char kRefusedPaid[] = "20200401150000#46#3";  // refused by the centre
const char kHeldPaid[] = "20200401160000#47#3";     // the daemon's current one
const char kLastPaid[] = "20200401170000#48#3";     // the last, never settled

// Empties both journal tables and writes the entries in this order, so rowid follows the list. A
// row's time comes from the first 14 characters of its key.
std::string StatesJournal(TempDir& dir, const std::string& shared) {
  const std::string db = dir.writeFile("states.db3", ReadAll(shared));
  struct Entry {
    const char* id;
    int type;
    const char* uuid;  // "" without one
    const char* cheque;
    const char* parent;
    const char* terminal;
    const char* err;  // "" for a row without a reply
    int offline;
  };
  const Entry entries[] = {
      {kRepeatedPaid, 3, "u-41", "41", "", "T1", "0", 0},
      {kReturnOfOrder, 4, "u-41", "41r", "", "T1", "0", 0},
      {kRepeatPaid, 3, "u-41", "41", "", "T1", "0", 0},
      {kRepeatCommit, 7, "u-41", "41", kRepeatPaid, "T1", "0", 0},
      {kOtherTerminal, 3, "", "42", "", "T1", "0", 0},
      {kOtherTerminal2, 3, "", "42", "", "T2", "0", 0},
      {kOtherUndo, 8, "", "42", kOtherTerminal2, "T2", "0", 0},
      {kCutPaid, 3, "u-44", "44", "", "T1", "", 0},
      {kCutRepeat, 3, "u-44", "44", "", "T1", "0", 0},
      {kCutRepeatUndo, 8, "u-44", "44", kCutRepeat, "T1", "6", 0},
      {kCutSettled, 3, "u-45", "45", "", "T1", "", 0},
      {kCutCommit, 7, "u-45", "45", kCutSettled, "T1", "", 0},
      {kLaterCommit, 7, "u-45", "45", kCutSettled, "T1", "0", 0},
      {kLoneUndo, 8, "u-49", "49", "20200401135900#49#3", "T1", "", 0},
      {kOfflineRepeated, 3, "u-50", "50", "", "T1", "0", 1},
      {kOfflineRepeat, 3, "u-50", "50", "", "T1", "0", 0},
      {kOfflineRepeatCommit, 7, "u-50", "50", kOfflineRepeat, "T1", "0", 0},
      {kCutRequest, 3, "u-51", "51", "", "T1", "0", 0},
      {kRefusedPaid, 3, "u-46", "46", "", "T1", "3", 0},
      {kHeldPaid, 3, "u-47", "47", "", "T1", "0", 0},
      {kLastPaid, 3, "u-48", "48", "", "T1", "0", 0},
  };
  // Empty values become NULL, and single quotes are doubled so a value stays one SQL literal.
  auto text = [](const std::string& value) {
    if (value.empty()) return std::string("NULL");
    std::string quoted = "'";
    for (char c : value) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    return quoted + "'";
  };
  std::string sql = "begin; delete from ALL_OPERATIONS; delete from OFFLINE;";
  for (const Entry& e : entries) {
    const std::string id = e.id;
    // Types 7 and 8 settle a parent row and store only a Commit or Undo block.
    const bool settles = e.type == 7 || e.type == 8;
    // A commit or undo is dated by its key; the rest by the cheque.
    const std::string dateTime = id.substr(0, 14);
    // The block of the POS request, as the daemon keeps it.
    const std::string pos = PayBonus("7001", e.cheque, dateTime);
    // pos.substr(7, size - 8) strips the leading {"TVL": (7 characters) and the final '}', leaving
    // the inner PayBonus block as the daemon stores it.
    std::string request = settles ? std::string(e.type == 7 ? R"({"Commit":{}})" : R"({"Undo":{}})")
                                  : pos.substr(7, pos.size() - 8);
    if (e.type == 4) request = R"({"PayReturn":{"CardNum":"7001","CheckNum":"41r"}})";
    // A request cut in the middle, which cannot be parsed.
    if (id == kCutRequest) request = R"({"PayBonus":{"CardNum":"70)";
    // An empty err gives no reply: Response and ErrorCode are both NULL, as for a call that never
    // got an answer.
    const std::string reply =
        *e.err == '\0' ? "" : std::string(R"({"err":")") + e.err + R"(","errMsg":"ответ"})";
    sql +=
        " insert into ALL_OPERATIONS (ID, DateTime, OperType, OrderUUID, ChequeID, ParentID,"
        " Terminal, LocationID, Request, Response, ErrorCode, Offline) values (" +
        text(id) + ", " + text(dateTime) + ", " + std::to_string(e.type) + ", " + text(e.uuid) +
        ", " + text(e.cheque) + ", " + text(e.parent) + ", " + text(e.terminal) + ", '12', " +
        text(request) + ", " + text(reply) + ", " + (reply.empty() ? "NULL" : "0") + ", " +
        std::to_string(e.offline) + ");";
  }
  Execute(db, sql + " commit;");
  return db;
}

// Replaces the daemon's pending file of the journal `db` with one naming
// `row`.
void MarkPending(const std::string& db, const std::string& row) {
  // Command 3 with Row names the row the daemon is still working on. The journal tool reads this
  // file to find the current operation.
  Json::Value state(Json::objectValue);
  state["Command"] = 3;
  state["Row"] = row;
  std::string error;
  // A return value of 0 means the file was written.
  ASSERT_EQ(storage::WritePendingFile(storage::PendingFilePath(db), state, &error), 0) << error;
}

// The last cell of the table line of the record `index`: what stands from
// the column of the header's last word on.
std::string LastCell(const Outputs& outputs, std::size_t index) {
  // The header is ASCII, so its byte index of the last word is also its character column.
  const std::string& header = outputs.table.at(0);  // ASCII
  const std::string& line = outputs.table.at(index + 1);
  // The column where the header's last word starts, for example STATE.
  const int column = static_cast<int>(header.rfind(' ') + 1);
  std::size_t from = 0;
  // Walks the same number of characters along the record line, skipping UTF-8 continuation bytes,
  // so that Cyrillic cells before the last column do not shift it.
  for (int seen = 0; from < line.size() && seen < column; ++seen) {
    do ++from;
    while (from < line.size() && (static_cast<unsigned char>(line[from]) & 0xC0) == 0x80);
  }
  return line.substr(std::min(from, line.size()));
}

// The command that show prints to release a row's points, its continued
// lines joined; "" when it prints none.
std::string ShownCommand(const std::string& showOutput) {
  const std::vector<std::string> lines = Lines(showOutput);
  // Without the intro line the loop below does not run, and the result is "".
  auto intro = std::find(lines.begin(), lines.end(),
                         "Процессинг может удерживать баллы этой операции. Снять их, пока касса "
                         "свободна:");
  std::string command;
  // Starts on the line after the intro. Lines are joined with their indent stripped for as long as
  // each one ends in a backslash, which is dropped.
  for (auto line = intro; line != lines.end() && ++line != lines.end();) {
    command += line->substr(line->find_first_not_of(' '));
    if (command.back() != '\\') break;
    command.pop_back();
  }
  return command;
}

// One expected row in the order the listing prints it.
struct StateCase {
  const char* id;
  const char* state;
  const char* by;          // "" for null
  const char* settlement;  // "" for null
  const char* code;        // "" for null
  // The table's last cell, compared by characters from the header's column.
  const char* cell;        // the table's STATE
};

void ExpectStates(const Outputs& outputs, const std::vector<StateCase>& cases) {
  std::vector<std::string> ids;
  for (const StateCase& c : cases) ids.push_back(c.id);
  // Both the set of rows and their order have to match before the members are checked.
  ASSERT_EQ(Ids(outputs.records), ids);
  // An empty text stands for an expected JSON null.
  auto orNull = [](const char* text) { return *text ? Json::Value(text) : Json::Value(); };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const StateCase& c = cases[i];
    SCOPED_TRACE(c.id);
    const Json::Value& record = outputs.records[static_cast<Json::ArrayIndex>(i)];
    EXPECT_EQ(record["state"], c.state);
    EXPECT_EQ(record["state_by"], orNull(c.by));
    EXPECT_EQ(record["state_settlement"], orNull(c.settlement));
    EXPECT_EQ(record["state_code"], orNull(c.code));
    EXPECT_EQ(LastCell(outputs, i), c.cell) << outputs.table.at(i + 1);
  }
}

TEST_F(JournalTool, PendingAndUnfinishedTellWhatEachRowStillMeans) {
  const std::string db = StatesJournal(scratch_, journal());
  // kHeldPaid is marked as the daemon's current operation, which is checked below as "current".
  MarkPending(db, kHeldPaid);
  // Rows that a later payment settled or replaced, in rowid order. A repeat under the same UUID
  // and terminal settles its original, and its settlement's code is shown. Code 6 adds "!" to the
  // cell. A row at another terminal, a return, or a cut request is only replaced by the next
  // write-off. The daemon's current one is "current", and the last never settled.
  const std::vector<StateCase> pending = {
      {kRepeatedPaid, "settled_by_repeat", kRepeatPaid, "фиксация", "0", "повтор закрыт"},
      // A return is not repeated by a write-off, whatever its order.
      {kReturnOfOrder, "replaced", kRepeatPaid, "", "", "заменена"},
      // The same cheque at another terminal is another order.
      {kOtherTerminal, "replaced", kOtherTerminal2, "", "", "заменена"},
      {kCutPaid, "settled_by_repeat", kCutRepeat, "отмена", "6", "повтор закрыт!"},
      {kOfflineRepeated, "settled_by_repeat", kOfflineRepeat, "фиксация", "0", "повтор закрыт"},
      {kCutRequest, "replaced", kRefusedPaid, "", "", "заменена"},
      {kRefusedPaid, "replaced", kHeldPaid, "", "", "заменена"},
      {kHeldPaid, "current", "", "", "", "текущая"},
      {kLastPaid, "never_settled", "", "", "", "не закрыта"},
  };
  const Outputs listed = RunAllFormats(db, {"pending"}, StatedKeys());
  ExpectStates(listed, pending);
  // pending's table narrows RESULT and adds STATE in place of SETTLED.
  EXPECT_EQ(listed.table.at(0),
            "TIME                TYPE     CHEQUE CARD         RESULT       OFF STATE");

  // Only rows without a reply. kCutSettled counts as settled by its answered commit. kCutCommit is
  // settled later by kLaterCommit. The lone undo, with nothing after it, is never settled.
  const std::vector<StateCase> unfinished = {
      {kCutPaid, "settled_by_repeat", kCutRepeat, "отмена", "6", "повтор закрыт!"},
      {kCutSettled, "settled", "", "фиксация", "0", "закрыта"},
      {kCutCommit, "settled_later", kLaterCommit, "фиксация", "0", "закрыта позже"},
      {kLoneUndo, "never_settled", "", "", "", "не закрыта"},
  };
  ExpectStates(RunAllFormats(db, {"unfinished"}, StatedKeys()), unfinished);

  // show names the state of one row, and what releases a row that may hold
  // points.
  ProcessResult shown = Journal({"--db", db, "show", kRepeatedPaid});
  ASSERT_EQ(shown.status, ExitStatus::Exited(0)) << Shown(shown);
  EXPECT_NE(shown.out.find(std::string("State:        повтор закрыт : ") + kRepeatPaid +
                           ", фиксация 0\n"),
            std::string::npos)
      << shown.out;
  // A row settled by its repeat holds nothing, so show prints no release command for it.
  EXPECT_EQ(shown.out.find("release"), std::string::npos) << shown.out;
  shown = Journal({"--db", db, "show", kLastPaid});
  ASSERT_EQ(shown.status, ExitStatus::Exited(0)) << Shown(shown);
  EXPECT_NE(shown.out.find("State:        не закрыта\n"), std::string::npos) << shown.out;
  // The tool by the path it was called by, norvalen-pos beside it.
  EXPECT_EQ(ShownCommand(shown.out),
            ToolPath() + " --db " + db + " release '" + kLastPaid + "' | " + PosPath())
      << shown.out;
  for (const std::string& line : Lines(shown.out)) EXPECT_LE(Width(line), 80) << line;
}

// The pending file is the daemon's: one the tool cannot read is said once,
// and the rows are shown without the "current" mark; the next good file
// marks it again.
TEST_F(JournalTool, APendingFileThatCannotBeReadLeavesOnlyTheCurrentMarkOut) {
  const std::string db = StatesJournal(scratch_, journal());
  const std::string pendingPath = storage::PendingFilePath(db);
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  // Three unreadable files: JSON cut short, a Row that is a number, and a directory in the file's
  // place.
  const std::vector<Case> cases = {
      {"not JSON", [&] { scratch_.writeFile("states.db3.pending", "{\"Command\":3,\"Ro"); }},
      {"a Row that is no text",
       [&] { scratch_.writeFile("states.db3.pending", R"({"Command":3,"Row":17})"); }},
      {"a directory", [&] { ASSERT_EQ(::mkdir(pendingPath.c_str(), 0700), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    ProcessResult r = Journal({"--db", db, "--format", "json", "pending"});
    EXPECT_EQ(r.status, ExitStatus::Exited(0)) << Shown(r);
    // The problem is reported in one stderr line, yet the listing still succeeds with all 9
    // pending rows.
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find("текущая операция демона не известна"), std::string::npos) << r.err;
    const Json::Value records = ParseJson(r.out);
    EXPECT_EQ(records.size(), 9u);
    // Without a readable file kHeldPaid loses the "current" mark and falls back to "replaced".
    EXPECT_EQ(ById(records, kHeldPaid)["state"], "replaced");
    // Only one of the two calls applies to each case. The other fails harmlessly, which clears the
    // way for the next case.
    std::remove(pendingPath.c_str());
    ::rmdir(pendingPath.c_str());
  }
  MarkPending(db, kHeldPaid);
  const Outputs good = RunAllFormats(db, {"pending"}, StatedKeys());
  EXPECT_EQ(ById(good.records, kHeldPaid)["state"], "current");
}

TEST_F(JournalTool, PruneTakesRowsSettledByARepeatWithTheRepeat) {
  const std::string db = StatesJournal(scratch_, journal());
  auto prune = [&](bool dryRun) {
    std::vector<std::string> args = {"--db",  db,         "--format",  "json",
                                     "prune", "--before", "2999-01-01"};
    if (dryRun) args.push_back("--dry-run");
    ProcessResult r = Journal(args);
    EXPECT_EQ(r.status, ExitStatus::Exited(0)) << Shown(r);
    return Ids(ParseJson(r.out));
  };
  std::vector<std::string> all = JournalIds(db);
  auto without = [&](const std::vector<std::string>& gone) {
    std::vector<std::string> left;
    for (const std::string& id : all) {
      if (std::find(gone.begin(), gone.end(), id) == gone.end()) left.push_back(id);
    }
    return left;
  };

  // The daemon still holds the payment of the undone cheque 42 (its undo
  // failed, say): it stays with its group. What an unanswered or offline
  // row belongs to stays; so does every row that may still hold points.
  MarkPending(db, kOtherTerminal2);
  // The original goes with the repeat that settled it and with the repeat's commit.
  const std::vector<std::string> repeated = {kRepeatedPaid, kRepeatPaid, kRepeatCommit};
  EXPECT_EQ(prune(true), repeated);
  EXPECT_EQ(prune(false), repeated);
  EXPECT_EQ(JournalIds(db), without(repeated));

  // all is refreshed so that without() is measured against the rows that are left.
  all = JournalIds(db);
  std::remove(storage::PendingFilePath(db).c_str());
  // With the pending file gone, the undone T2 payment and its undo are removed as one group.
  const std::vector<std::string> undone = {kOtherTerminal2, kOtherUndo};
  EXPECT_EQ(prune(false), undone);
  EXPECT_EQ(JournalIds(db), without(undone));
  EXPECT_EQ(prune(false), std::vector<std::string>{});
}

// norvalen-pos and the tool as a support engineer runs them, from the
// directory of the build.
ProcessResult Shell(const std::string& command) {
  // The build directory is put first in PATH, so the commands run under their bare names as an
  // engineer types them.
  const std::string pos = NORVALEN_POS_BIN;
  return RunProcess("/bin/sh",
                    {"-c", "PATH=" + pos.substr(0, pos.rfind('/')) + ":/usr/bin:/bin; " + command},
                    seconds(60));
}

// The steps of docs/norvalen-journal.md, "Releasing the points a row
// holds", against the daemon and the simulator's card store.
TEST_F(JournalTool, ReleasingARowsPointsFollowsTheDocumentedSteps) {
  TavrelSim sim;
  ASSERT_TRUE(sim.start("", {"--cards", NORVALEN_SOURCE_DIR "/examples/cards.json"}))
      << sim.error();
  NorvalenDaemon daemon;
  Json::Value extra(Json::objectValue);
  extra["Terminal"] = "T1";
  ASSERT_TRUE(daemon.start(sim.url(), extra)) << daemon.error();
  auto card = [&] {
    // The card is read from the simulator's store. The same lookup is used before and after the
    // release.
    const Json::Value store = sim.cards();
    for (const Json::Value& one : store["cards"]) {
      if (one["number"] == "7001") return one;
    }
    ADD_FAILURE() << "no card 7001 in " << store;
    return Json::Value();
  };
  const Json::Value before = card();

  // Cheque 61 is paid, and before it is committed the POS pays cheque 62
  // and commits that: cheque 61 holds its 10 points at the centre.
  {
    TcpClient pos;
    ASSERT_TRUE(pos.connect(daemon.port()));
    // Cheque 61 is paid, but the POS moves on to cheque 62, and the Commit settles 62 only.
    EXPECT_EQ(Ask(pos, PayBonus("7001", "61", "20200501100000"), "PayBonus")["err"], "0");
    EXPECT_EQ(Ask(pos, PayBonus("7001", "62", "20200501101000"), "PayBonus")["err"], "0");
    EXPECT_EQ(Ask(pos, R"({"TVL":{"Commit":{}}})", "Commit")["err"], "0");
  }
  const std::string held = "20200501100000#61#3";
  // 61's 10 points remain reserved at the centre.
  EXPECT_EQ(card()["reserved"], "10.00");
  const std::string config = "--config " + daemon.configPath();

  // 1. pending shows it replaced; show prints the command that releases it.
  ProcessResult r = Shell("norvalen-journal " + config + " --format json pending");
  ASSERT_EQ(r.status, ExitStatus::Exited(0)) << Shown(r);
  EXPECT_EQ(ById(ParseJson(r.out), held)["state"], "replaced");
  r = Shell("norvalen-journal " + config + " show '" + held + "'");
  ASSERT_EQ(r.status, ExitStatus::Exited(0)) << Shown(r);
  const std::string command = ShownCommand(r.out);
  // The tool, called by its bare name, prints bare names. The port for norvalen-pos comes from the
  // daemon's configuration.
  EXPECT_EQ(command, "norvalen-journal " + config + " release '" + held + "' | norvalen-pos -p " +
                         std::to_string(daemon.port()))
      << r.out;

  // 2. The register is idle: that command repeats the payment and undoes
  // the repeat.
  r = Shell(command);
  ASSERT_EQ(r.status, ExitStatus::Exited(0)) << Shown(r);
  const std::vector<std::string> replies = Lines(r.out);
  ASSERT_EQ(replies.size(), 2u) << r.out;
  EXPECT_EQ(ParseJson(replies[0])["TVL"]["PayBonus"]["err"], "0") << replies[0];
  EXPECT_EQ(ParseJson(replies[1])["TVL"]["Undo"]["err"], "0") << replies[1];

  // The centre released the points; the balance is that of cheque 62 alone.
  const Json::Value after = card();
  // The undo of the repeat released the reserve.
  EXPECT_EQ(after["reserved"], "0.00");
  EXPECT_EQ(after["balance"], "240.00") << before;
  EXPECT_EQ(after["available"], "240.00");

  // 3. The journal shows the row settled by its repeat, which has nothing
  // more to release.
  r = Shell("norvalen-journal " + config + " --format json pending");
  ASSERT_EQ(r.status, ExitStatus::Exited(0)) << Shown(r);
  const Json::Value records = ParseJson(r.out);
  const Json::Value& settled = ById(records, held);
  EXPECT_EQ(settled["state"], "settled_by_repeat");
  // The repeat's key is the original key with "#2" appended.
  EXPECT_EQ(settled["state_by"], held + "#2");
  EXPECT_EQ(settled["state_settlement"], "отмена");
  EXPECT_EQ(settled["state_code"], "0");
  // Releasing a row that is already settled exits 5, prints nothing on stdout, and names the
  // repeat that settled it.
  r = Shell("norvalen-journal " + config + " release '" + held + "'");
  EXPECT_EQ(r.status, ExitStatus::Exited(5)) << Shown(r);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("её закрыл повтор " + held + "#2"), std::string::npos) << r.err;
}

TEST_F(JournalTool, ReleasePrintsTheRequestsOnlyWhenARowMayHoldPointsAndTheRegisterIsIdle) {
  const std::string db = StatesJournal(scratch_, journal());
  const std::string pendingPath = storage::PendingFilePath(db);
  struct Case {
    const char* name;
    std::string id;
    std::string pending;  // the pending file: "" none, else its text
    int status;
    std::string why;  // part of the one stderr line
  };
  // Refusals exit 5 and a missing key exits 3, each with one reason line. A readable pending file
  // counts as a busy register unless it names the row itself, which is then refused as the current
  // operation. An unreadable pending file is refused too.
  const std::vector<Case> cases = {
      {"settled by its repeat", kRepeatedPaid, "", 5, std::string("повтор ") + kRepeatPaid},
      {"settled by its own undo", kOtherTerminal2, "", 5, "её уже закрыла отмена"},
      {"a commit", kRepeatCommit, "", 5, "это фиксация"},
      {"the daemon's current payment", kHeldPaid,
       R"({"Command":3,"Row":")" + std::string(kHeldPaid) + "\"}", 5, "текущая операция демона"},
      {"a register that is not idle", kLastPaid, R"({"Command":3,"Row":""})", 5,
       "касса не свободна"},
      {"a pending file that cannot be read", kLastPaid, "{\"Row", 5,
       "нельзя проверить, свободна ли касса"},
      {"a request cut short", kCutRequest, "", 5, "нет запроса"},
      {"no such row", "20200401170000#48", "", 3, "нет операции"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without a pending file, and writes one only when the case has text for it.
    std::remove(pendingPath.c_str());
    if (!c.pending.empty()) scratch_.writeFile("states.db3.pending", c.pending);
    ProcessResult r = Journal({"--db", db, "release", c.id});
    EXPECT_EQ(r.status, ExitStatus::Exited(c.status)) << Shown(r);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
  }
  std::remove(pendingPath.c_str());

  // The envelope and the port are the daemon's, from its configuration.
  const Json::Value stored = ParseJson(Query(
      db, std::string("select Request from ALL_OPERATIONS where ID = '") + kLastPaid + "'")[0][0]);
  struct Address {
    std::string config;
    std::string pos;   // norvalen-pos's options in show's command
    std::string root;  // "" when the commands stand at the top level
  };
  // An empty configuration gives the TVL root and no norvalen-pos options. Port, address and root
  // name appear as -H, -p and -r. Turning CheckPmtJsonRoot off prints the blocks without a root
  // and passes an empty -r.
  const std::vector<Address> addresses = {
      {"{}", "", "TVL"},
      {R"({"Port": 40123, "ListenAddress": "10.1.2.3", "PmtJsonRootName": "POS"})",
       " -H 10.1.2.3 -p 40123 -r POS", "POS"},
      {R"({"CheckPmtJsonRoot": false})", " -r ''", ""},
  };
  for (const Address& a : addresses) {
    SCOPED_TRACE(a.config);
    const std::string config = scratch_.writeFile("tavrel.conf", a.config);
    // --db still names the journal. The configuration supplies only the envelope and the address.
    ProcessResult r = Journal({"--db", db, "--config", config, "release", kLastPaid});
    ASSERT_EQ(r.status, ExitStatus::Exited(0)) << Shown(r);
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> requests = Lines(r.out);
    ASSERT_EQ(requests.size(), 2u) << r.out;
    Json::Value repeat = ParseJson(requests[0]), undo = ParseJson(requests[1]);
    // With a root, each request holds nothing but that root, which wraps the stored block.
    if (!a.root.empty()) {
      EXPECT_EQ(repeat.size(), 1u) << requests[0];
      repeat = repeat[a.root];
      undo = undo[a.root];
    }
    EXPECT_EQ(repeat, stored) << "the payment as the journal holds it";
    EXPECT_EQ(undo, ParseJson(R"({"Undo":{}})")) << requests[1];
    r = Journal({"--db", db, "--config", config, "show", kLastPaid});
    ASSERT_EQ(r.status, ExitStatus::Exited(0)) << Shown(r);
    // show's command is the one that release expects, with norvalen-pos given the daemon's
    // options.
    EXPECT_EQ(ShownCommand(r.out), ToolPath() + " --db " + db + " --config " + config +
                                       " release '" + kLastPaid + "' | " + PosPath() + a.pos)
        << r.out;
  }
}

}  // namespace

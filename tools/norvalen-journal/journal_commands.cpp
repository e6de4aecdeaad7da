/*
 * Runs each command of the tool on one journal and returns its exit status. RunCommand hands list,
 * pending, unfinished and offline to RunListing, and show, release and prune to their own
 * functions. Each one opens the journal through a JournalReader whose patience comes from --wait,
 * and reads the rows into a JournalView. Where states are needed, it tells them with
 * OperationStates against the daemon's current key from the pending file, then builds JSON records
 * and prints them in the chosen format. Failures are reported on standard error by Complain, each
 * with its own status.
 */
#include "journal_commands.h"

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <vector>

#include "journal_pending.h"
#include "journal_prune.h"
#include "journal_reader.h"
#include "journal_records.h"
#include "journal_release.h"
#include "journal_state.h"
#include "journal_time.h"

namespace journal {

namespace {

// Label width of show's table: the values start after it.
constexpr int kLabelWidth = 14;

int ReadFailed(const std::string& path, const std::string& reason) {
  // Every read failure after opening ends here, so all of them share status 4.
  Complain("ошибка чтения журнала " + path + " : " + reason);
  return kExitJournalFailed;
}

// A journal held by another program past the patience is there and is
// one: its first read failed, as any later read may (status 4).
int CannotOpen(const std::string& path, const JournalReader& reader) {
  if (IsBusy(reader.lastError())) return ReadFailed(path, reader.errorText());
  // Any other failure to open, such as a missing or unreadable file, gives status 2 instead.
  Complain("не удалось открыть журнал " + path + " : " + reader.errorText());
  return kExitNoJournal;
}

// Opens the journal and reads every operation: the view, or the status.
int ReadView(const std::string& path, JournalReader::Access access, JournalReader* reader,
             std::unique_ptr<JournalView>* view) {
  // On success the reader stays open, and the caller goes on using it: listing reads the OFFLINE
  // table through it, and prune removes rows through its handle.
  if (reader->open(path, access) != SQLITE_OK) return CannotOpen(path, *reader);
  std::vector<JournalRow> rows;
  if (reader->readOperations(false, &rows) != SQLITE_OK) {
    return ReadFailed(path, reader->errorText());
  }
  *view = std::make_unique<JournalView>(std::move(rows));
  return kExitDone;
}

// Opens the journal read-only and reads the row `id` with its texts (and
// every stored column with `columns`): kExitDone, or the status.
int ReadNamedRow(JournalReader* reader, const std::string& path, const std::string& id,
                 JournalRow* row, std::vector<StoredColumn>* columns = nullptr) {
  if (reader->open(path, JournalReader::Access::kReadOnly) != SQLITE_OK) {
    return CannotOpen(path, *reader);
  }
  bool found = false;
  if (reader->readRow(id, row, &found, columns) != SQLITE_OK) {
    return ReadFailed(path, reader->errorText());
  }
  // A read that succeeds without finding the row is told apart from a read error: status 3 rather
  // than 4.
  if (!found) {
    Complain("в журнале " + path + " нет операции с ID \"" + id + "\"");
    return kExitNotFound;
  }
  return kExitDone;
}

// The key of the daemon's current payment, read after the journal; ""
// when none. A pending file that cannot be read is said on standard error,
// and the states go without "current".
std::string CurrentKey(const std::string& path) {
  const PendingMark mark = ReadPendingMark(path);
  // The warning does not stop the command, and whatever row the mark carries is still returned.
  if (!mark.known) {
    Complain("текущая операция демона не известна : " + mark.problem +
             " : состояние \"текущая\" не отмечено");
  }
  return mark.row;
}

// One row's state, with the whole journal it was told from (the rows of
// its order may be anywhere in it).
struct StateRead {
  std::unique_ptr<JournalView> view;
  std::unique_ptr<OperationStates> states;
  const Operation* op = nullptr;  // null when the row went meanwhile

  // Null exactly when op is null; otherwise it points into `states`, which lives as long as this
  // struct.
  const OperationState* state() const { return op != nullptr ? &states->of(*op) : nullptr; }
  // A write-off or return that may still hold points: release takes it.
  bool releasable() const {
    // op is tested first, so state() is non-null whenever mayHoldPoints is called.
    return op != nullptr && op->row->settleable() && state()->mayHoldPoints();
  }
};

// Reads every operation of the opened journal and the state of the row
// `id` among them; the status, as ReadView's.
int ReadState(JournalReader* reader, const std::string& path, const std::string& id,
              const std::string& currentKey, StateRead* read) {
  // The reader must already be open; the callers open it with ReadNamedRow, so the journal is read
  // a second time through the same handle.
  std::vector<JournalRow> rows;
  if (reader->readOperations(false, &rows) != SQLITE_OK) {
    return ReadFailed(path, reader->errorText());
  }
  read->view = std::make_unique<JournalView>(std::move(rows));
  read->states = std::make_unique<OperationStates>(*read->view, currentKey);
  // op stays null when the row has gone since the named read. If the ID appeared more than once,
  // the last match would win. The pointer is valid only while read->view lives.
  for (const Operation& op : read->view->operations()) {
    if (op.row->id == id) read->op = &op;
  }
  return kExitDone;
}

int RunListing(const Options& options, const std::string& path, std::ostream& out) {
  // The patience, from --wait, bounds how long a read waits for a journal held by another program.
  JournalReader reader{Patience(options.waitSeconds)};
  std::unique_ptr<JournalView> view;
  int status = ReadView(path, JournalReader::Access::kReadOnly, &reader, &view);
  if (status != kExitDone) return status;

  // What may still hold points is told by each row's state.
  const bool stated =
      options.command == Command::kPending || options.command == Command::kUnfinished;
  std::vector<Json::Value> records;
  if (options.command == Command::kOffline) {
    // The rows of OFFLINE, each with its operation's reply when the journal
    // still has the operation.
    std::vector<JournalRow> offline;
    if (reader.readOfflineTable(&offline) != SQLITE_OK) {
      return ReadFailed(path, reader.errorText());
    }
    // emplace keeps the first operation seen for a key, so a duplicated key maps to its earliest
    // operation in the view.
    std::unordered_map<std::string, const Operation*> byKey;
    for (const Operation& op : view->operations()) byKey.emplace(op.row->id, &op);
    for (const JournalRow& row : offline) {
      auto found = byKey.find(row.id);
      if (found != byKey.end()) {
        // A row still in the journal is printed from its full operation, filtered by the same
        // selection as the other listings.
        if (Selected(*found->second, options.selection)) {
          records.push_back(OperationRecord(*found->second));
        }
        continue;
      }
      // An OFFLINE row whose operation has gone is printed from that row alone. It gets a stamp
      // from its type, key and time, and its card, so --since, --until and --card still filter it.
      // `alone` lives only for this iteration and its record is built at once.
      Operation alone;
      alone.row = &row;
      alone.stamp = RowStamp(row.operType, row.id, row.dateTime);
      alone.card = row.card;
      if (Selected(alone, options.selection)) records.push_back(OperationRecord(alone));
    }
  } else {
    std::unique_ptr<OperationStates> states;
    // The pending file is read only when states are printed, so its warning appears only for
    // pending and unfinished.
    if (stated) states = std::make_unique<OperationStates>(*view, CurrentKey(path));
    for (const Operation& op : view->operations()) {
      if (options.command == Command::kPending && !op.pending()) continue;
      if (options.command == Command::kUnfinished && !op.row->unfinished()) continue;
      if (!Selected(op, options.selection)) continue;
      records.push_back(OperationRecord(op));
      // The state is added to the record just pushed.
      if (stated) AddState(states->of(op), &records.back());
    }
  }
  PrintOperations(options.format, records, out, stated);
  // The reconciliation notice is printed only under a non-empty table, never in csv or json.
  if (options.format == Format::kTable && options.command == Command::kUnfinished &&
      !records.empty()) {
    out << "\nЗапрос этих операций записан, а ответ нет: демон остановился во время вызова\n"
           "или не смог записать ответ. Процессинг мог их выполнить: сверьте их с\n"
           "процессингом.\n";
  }
  return kExitDone;
}

// The rows that settled an operation, with their keys whole, to be copied
// for a show of their own: the ID column is as wide as the longest key, and
// RESULT takes what is left of 79 characters (at least kMinResultWidth).
std::vector<TableColumn> SettlementColumns(const std::vector<Json::Value>& children) {
  // Example with the existing comment's 79 columns: with no key longer than 22, RESULT gets 79 −
  // 22 − 8 − 19 − 3 = 27. A 40-character key would leave 9, which is raised to 16, so the row then
  // overflows 79.
  constexpr int kTypeWidth = 8, kTimeWidth = 19, kMinResultWidth = 16;
  int idWidth = 22;
  for (const Json::Value& child : children) {
    idWidth = std::max(idWidth, TextWidth(FieldText(child["id"])));
  }
  const int resultWidth =
      std::max(kMinResultWidth, kTerminalColumns - 1 - idWidth - kTypeWidth - kTimeWidth - 3);
  // Each column reads one member of a record. The captured key is a string literal, so it outlives
  // the returned columns.
  auto member = [](const char* key) {
    return [key](const Json::Value& record) { return FieldText(record[key]); };
  };
  return {{"ID", idWidth, member("id")},
          {"TYPE", kTypeWidth, member("type")},
          {"TIME", kTimeWidth, member("time")},
          {"RESULT", resultWidth, member("result")}};
}

// Whether a labelled value may be cut into lines: a key must stay whole to
// be copied.
enum class Wrap { kYes, kNo };

// One labelled value of show's table, wrapped to the terminal's width
// unless `wrap` says no.
void PrintLabelled(const std::string& label, const std::string& value, std::ostream& out,
                   Wrap wrap = Wrap::kYes) {
  // An unwrapped value becomes a single line as wide as the whole value.
  const std::vector<std::string> lines =
      wrap == Wrap::kYes ? WrapText(value, kTerminalColumns - kLabelWidth)
                         : std::vector<std::string>{FitText(value, TextWidth(value))};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Only the first line carries the label; continuation lines get blanks of the same width, so
    // values stay aligned at column 14.
    std::string head = i == 0 ? label + ":" : std::string();
    // At least one space is always kept. "ChequeRownum:" is 13 wide and gets one space; "ID:" gets
    // 11.
    head += std::string(std::max(1, kLabelWidth - TextWidth(head)), ' ');
    std::string line = head + lines[i];
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out << line << "\n";
  }
}

// `release`: the command that releases what the row may hold, or none.
void PrintShowTable(const Json::Value& record, const std::vector<Json::Value>& children,
                    const std::vector<std::string>& release, std::ostream& out) {
  auto text = [&](const char* key) { return FieldText(record[key]); };
  PrintLabelled("ID", text("id"), out, Wrap::kNo);
  PrintLabelled("Type", text("type") + " (" + text("oper_type") + ")", out);
  PrintLabelled("Time", text("time"), out);
  PrintLabelled("Cheque", text("cheque"), out);
  PrintLabelled("Card", text("card"), out);
  std::string result = text("result");
  // An unfinished row's result gets a note that its outcome must be checked against processing.
  if (record["unfinished"].asBool()) result += " : исход сверить с процессингом";
  PrintLabelled("Result", result, out);
  PrintLabelled("Offline", record["offline"].asBool() ? "да" : "нет", out);
  // The state fields exist only when RunShow could add the state, that is when the row was still
  // found in the full read.
  if (!record["state"].isNull()) {
    std::string state = StateTextOf(text("state"));
    if (!record["state_by"].isNull()) state += " : " + text("state_by");
    if (!record["state_settlement"].isNull()) {
      state += ", " + text("state_settlement") + " " + text("state_code");
    }
    PrintLabelled("State", state, out, Wrap::kNo);
  }
  if (!record["parent"].isNull()) PrintLabelled("Settles", text("parent"), out, Wrap::kNo);
  for (const char* column : {"OrderUUID", "ChequeRownum", "Terminal", "LocationID", "Shift",
                             "ShiftDate", "ErrorCode", "DateTime"}) {
    PrintLabelled(column, text(column), out);
  }
  PrintLabelled("Request", text("request"), out);
  PrintLabelled("Response", text("response"), out);
  // Only payments and returns get the settlement section; with no children, the operation is
  // reported as pending.
  const int type = record["oper_type"].asInt();
  if (type == storage::OPER_PAYMENT || type == storage::OPER_RETURN) {
    out << "\n";
    if (children.empty()) {
      out << "Фиксации и отмены нет: операция не завершена (pending).\n";
    } else {
      out << "Фиксация и отмена:\n";
      PrintTable(SettlementColumns(children), children, out);
    }
  }
  // `release` is non-empty only when RunShow found the row releasable.
  if (!release.empty()) {
    out << "\nПроцессинг может удерживать баллы этой операции. Снять их, пока касса свободна:\n";
    for (const std::string& line : release) out << line << "\n";
  }
}

// Reads the named row and its stored columns, then its card, then the rows that settle it, then
// its state from a full read. Only after all reads does it print.
int RunShow(const Options& options, const Location& location, std::ostream& out) {
  const std::string& path = location.journal;
  JournalReader reader{Patience(options.waitSeconds)};
  JournalRow row;
  std::vector<StoredColumn> columns;
  int status = ReadNamedRow(&reader, path, options.id, &row, &columns);
  if (status != kExitDone) return status;
  // A commit or undo has the card of what it settles.
  std::string card = row.card;
  // A commit or undo with no card of its own takes its parent's card. If the parent row is
  // missing, the card stays empty.
  if (card.empty() && row.settles() && !row.parentId.empty()) {
    JournalRow parent;
    bool parentFound = false;
    if (reader.readRow(row.parentId, &parent, &parentFound) != SQLITE_OK) {
      return ReadFailed(path, reader.errorText());
    }
    if (parentFound) card = parent.card;
  }
  std::vector<std::string> childKeys;
  // The keys of the rows that settle this one; each is then read whole.
  if (reader.readChildKeys(options.id, &childKeys) != SQLITE_OK) {
    return ReadFailed(path, reader.errorText());
  }
  std::vector<Json::Value> children;
  for (const std::string& key : childKeys) {
    JournalRow child;
    bool childFound = false;
    std::vector<StoredColumn> childColumns;
    if (reader.readRow(key, &child, &childFound, &childColumns) != SQLITE_OK) {
      return ReadFailed(path, reader.errorText());
    }
    // A child removed between the two reads is skipped rather than failing the command.
    if (!childFound) continue;  // removed in between
    // A child without a card shows the parent's card, found above.
    const std::string childCard = child.card.empty() ? card : child.card;
    children.push_back(DetailRecord(child, childCard, childColumns));
  }
  StateRead read;
  // The state needs the whole journal, because the rows of its order may be anywhere in it.
  status = ReadState(&reader, path, options.id, CurrentKey(path), &read);
  if (status != kExitDone) return status;
  std::vector<std::string> release;
  // The release command lines are built only for a write-off or return that may still hold points.
  if (read.releasable()) {
    release = ReleaseCommand(options.invokedAs, options.location, options.id, location.daemon);
  }

  Json::Value record = DetailRecord(row, card, columns);
  if (read.state() != nullptr) AddState(*read.state(), &record);
  // The settled_* fields copy the last child, so when more than one row settles the operation, the
  // last key listed wins.
  if (!children.empty()) {
    const Json::Value& last = children.back();
    record["settled_by"] = last["id"];
    record["settled_type"] = last["type"];
    record["settled_time"] = last["time"];
    record["settled_code"] = last["code"];
    record["settled_result"] = last["result"];
  }

  switch (options.format) {
    case Format::kTable:
      PrintShowTable(record, children, release, out);
      break;
    case Format::kCsv: {
      // CSV puts the operation first and its children after it, all under the same DetailKeys
      // columns.
      std::vector<Json::Value> rows = {record};
      rows.insert(rows.end(), children.begin(), children.end());
      PrintCsv(DetailKeys(), rows, out);
      break;
    }
    case Format::kJson: {
      // JSON nests the children in the one record instead.
      record["children"] = Json::Value(Json::arrayValue);
      for (const Json::Value& child : children) record["children"].append(child);
      PrintJson({record}, out);
      break;
    }
  }
  return kExitDone;
}

// Why the row of `read` holds nothing that release may take now; "" when
// it may hold points.
std::string NothingToRelease(const StateRead& read) {
  // Releasable rows need no reason. The checks below go from "row gone" to "wrong type" to the
  // particular state.
  if (read.releasable()) return std::string();
  const OperationState* state = read.state();
  if (state == nullptr) return "её нет в журнале";
  if (!read.op->row->settleable()) {
    return "это " + TypeWord(read.op->row->operType) + ", а снять можно списание или возврат";
  }
  switch (state->state) {
    case RowState::kCurrent:
      return "это текущая операция демона : её фиксирует или отменяет касса";
    case RowState::kSettled:
      return "её уже закрыла " + TypeWord(state->settlement->operType) + " " +
             state->settlement->id;
    case RowState::kSettledByRepeat:
      return "её закрыл повтор " + state->by->row->id;
    // Every other state falls through to the generic "unknown" reason.
    default:
      break;
  }
  return "состояние операции не известно";
}

// Prints the requests that release what a row may hold, but only when the row may hold points and
// the register is known to be free. Otherwise it gives a reason and status 5.
int RunRelease(const Options& options, const Location& location, std::ostream& out) {
  const std::string& path = location.journal;
  JournalReader reader{Patience(options.waitSeconds)};
  JournalRow row;
  // Read first so that a missing ID gives status 3 before any state is told.
  int status = ReadNamedRow(&reader, path, options.id, &row);
  if (status != kExitDone) return status;
  // The mark is read directly, not through CurrentKey, because release also needs `known` and
  // `present` to decide whether the register is free.
  const PendingMark mark = ReadPendingMark(path);
  StateRead read;
  status = ReadState(&reader, path, options.id, mark.row, &read);
  if (status != kExitDone) return status;

  std::string why = NothingToRelease(read);
  // A reason from the row itself takes precedence. Only a releasable row is then checked against
  // an unreadable pending file, and after that against a pending mark.
  if (why.empty() && !mark.known) {
    why = "текущая операция демона не известна (" + mark.problem +
          ") : нельзя проверить, свободна ли касса";
  } else if (why.empty() && mark.present) {
    why = "касса не свободна : демон ждёт фиксации или отмены операции " +
          (mark.row.empty() ? std::string("без строки в журнале") : mark.row);
  }
  std::vector<std::string> lines;
  // ReleaseRequests can still refuse, through `why`; then nothing is printed to `out`.
  if (why.empty()) ReleaseRequests(row, location.daemon, &lines, &why);
  if (!why.empty()) {
    Complain("release " + options.id + " : " + why);
    return kExitNothingToRelease;
  }
  for (const std::string& line : lines) out << line << "\n";
  return kExitDone;
}

// Lists, or with --dry-run only counts, the finished operations older than `before`, each with its
// earlier repeats and its settlements.
int RunPrune(const Options& options, const std::string& path, std::ostream& out) {
  JournalReader reader{Patience(options.waitSeconds)};
  std::unique_ptr<JournalView> view;
  // Only a real prune opens the journal for writing; a dry run never takes write access.
  const JournalReader::Access access =
      options.dryRun ? JournalReader::Access::kReadOnly : JournalReader::Access::kReadWrite;
  int status = ReadView(path, access, &reader, &view);
  if (status != kExitDone) return status;

  const OperationStates states(*view, CurrentKey(path));
  const std::vector<PruneGroup> groups = PrunableGroups(*view, states, options.before);
  std::vector<Json::Value> records;
  std::size_t operations = 0;
  // Counts one operation per group and lists its rows in order: earlier repeats, the operation,
  // then its settlements. The rows counted are those handed to it.
  auto take = [&](const PruneGroup& group) {
    ++operations;
    for (const Operation* earlier : group.repeated) records.push_back(OperationRecord(*earlier));
    records.push_back(OperationRecord(*group.operation));
    for (const Operation* settlement : group.settlements) {
      records.push_back(OperationRecord(*settlement));
    }
  };
  std::string error;
  int rc = SQLITE_OK;
  if (options.dryRun) {
    for (const PruneGroup& group : groups) take(group);
  } else {
    // RemoveGroups is given `take`, so the printed records are those it hands to `take`. On
    // failure they are what it reports as removed before stopping.
    rc = RemoveGroups(reader.handle(), reader.patience(), groups, take, &error);
  }

  // Printing happens even after a failed write, so rows already removed are still listed.
  PrintOperations(options.format, records, out);
  if (options.format == Format::kTable) {
    out << "\n";
    if (options.dryRun) out << "Пробный запуск, журнал не изменён.\n";
    out << (options.dryRun ? "Было бы удалено строк: " : "Удалено строк: ") << records.size()
        << " (операций: " << operations << ") старше " << ShownStamp(options.before) << "\n";
  }
  if (rc != SQLITE_OK) {
    // Standard output is flushed first, so the table precedes the error on a shared terminal.
    out.flush();
    Complain("ошибка записи в журнал " + path + " : " + error +
             " : удалено строк: " + std::to_string(records.size()) + ", остальное не тронуто");
    return kExitJournalFailed;
  }
  return kExitDone;
}

}  // namespace

bool NeedsDaemon(Command command) {
  // show needs the address to print release lines, and release needs it for its requests.
  return command == Command::kShow || command == Command::kRelease;
}

int RunCommand(const Options& options, const Location& location, std::ostream& out) {
  switch (options.command) {
    case Command::kList:
    case Command::kPending:
    case Command::kUnfinished:
    case Command::kOffline:
      return RunListing(options, location.journal, out);
    case Command::kShow:
      return RunShow(options, location, out);
    case Command::kRelease:
      return RunRelease(options, location, out);
    case Command::kPrune:
      return RunPrune(options, location.journal, out);
    // kNone and any value not listed fall through to the usage status.
    case Command::kNone:
      break;
  }
  return kExitUsage;
}

}  // namespace journal

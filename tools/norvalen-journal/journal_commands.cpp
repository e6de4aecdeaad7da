#include "journal_commands.h"

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <vector>

#include "journal_prune.h"
#include "journal_reader.h"
#include "journal_records.h"
#include "journal_time.h"

namespace journal {

namespace {

// Label width of show's table: the values start after it.
constexpr int kLabelWidth = 14;

int CannotOpen(const std::string& path, const JournalReader& reader) {
  Complain("не удалось открыть журнал " + path + " : " + reader.errorText());
  return kExitNoJournal;
}

int ReadFailed(const std::string& path, const std::string& reason) {
  Complain("ошибка чтения журнала " + path + " : " + reason);
  return kExitJournalFailed;
}

// Opens the journal and reads every operation: the view, or the status.
int ReadView(const std::string& path, JournalReader::Access access, JournalReader* reader,
             std::unique_ptr<JournalView>* view) {
  if (reader->open(path, access) != SQLITE_OK) return CannotOpen(path, *reader);
  std::vector<JournalRow> rows;
  if (reader->readOperations(false, &rows) != SQLITE_OK) {
    return ReadFailed(path, reader->errorText());
  }
  *view = std::make_unique<JournalView>(std::move(rows));
  return kExitDone;
}

int RunListing(const Options& options, const std::string& path, std::ostream& out) {
  JournalReader reader;
  std::unique_ptr<JournalView> view;
  int status = ReadView(path, JournalReader::Access::kReadOnly, &reader, &view);
  if (status != kExitDone) return status;

  std::vector<Json::Value> records;
  if (options.command == Command::kOffline) {
    // The rows of OFFLINE, each with its operation's reply when the journal
    // still has the operation.
    std::vector<JournalRow> offline;
    if (reader.readOfflineTable(&offline) != SQLITE_OK) {
      return ReadFailed(path, reader.errorText());
    }
    std::unordered_map<std::string, const Operation*> byKey;
    for (const Operation& op : view->operations()) byKey.emplace(op.row->id, &op);
    for (const JournalRow& row : offline) {
      auto found = byKey.find(row.id);
      if (found != byKey.end()) {
        if (Selected(*found->second, options.selection)) {
          records.push_back(OperationRecord(*found->second));
        }
        continue;
      }
      Operation alone;
      alone.row = &row;
      alone.stamp = RowStamp(row.operType, row.id, row.dateTime);
      alone.card = row.card;
      if (Selected(alone, options.selection)) records.push_back(OperationRecord(alone));
    }
  } else {
    for (const Operation& op : view->operations()) {
      if (options.command == Command::kPending && !op.pending()) continue;
      if (options.command == Command::kUnfinished && !op.row->unfinished()) continue;
      if (!Selected(op, options.selection)) continue;
      records.push_back(OperationRecord(op));
    }
  }
  PrintOperations(options.format, records, out);
  if (options.format == Format::kTable && options.command == Command::kUnfinished &&
      !records.empty()) {
    out << "\nЗапрос этих операций записан, а ответ нет: демон остановился во время вызова\n"
           "или не смог записать ответ. Процессинг мог их выполнить: сверьте их с\n"
           "процессингом.\n";
  }
  return kExitDone;
}

// The rows that settled an operation, with their keys for a show of their
// own: 79 characters.
std::vector<TableColumn> SettlementColumns() {
  auto member = [](const char* key) {
    return [key](const Json::Value& record) { return FieldText(record[key]); };
  };
  return {{"ID", 22, member("id")},
          {"TYPE", 8, member("type")},
          {"TIME", 19, member("time")},
          {"RESULT", 27, member("result")}};
}

// One labelled value of show's table, wrapped to the terminal's width.
void PrintLabelled(const std::string& label, const std::string& value, std::ostream& out) {
  const std::vector<std::string> lines = WrapText(value, kTerminalColumns - kLabelWidth);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string head = i == 0 ? label + ":" : std::string();
    head += std::string(std::max(1, kLabelWidth - TextWidth(head)), ' ');
    std::string line = head + lines[i];
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out << line << "\n";
  }
}

void PrintShowTable(const Json::Value& record, const std::vector<Json::Value>& children,
                    std::ostream& out) {
  auto text = [&](const char* key) { return FieldText(record[key]); };
  PrintLabelled("ID", text("id"), out);
  PrintLabelled("Type", text("type") + " (" + text("oper_type") + ")", out);
  PrintLabelled("Time", text("time"), out);
  PrintLabelled("Cheque", text("cheque"), out);
  PrintLabelled("Card", text("card"), out);
  std::string result = text("result");
  if (record["unfinished"].asBool()) result += " : исход сверить с процессингом";
  PrintLabelled("Result", result, out);
  PrintLabelled("Offline", record["offline"].asBool() ? "да" : "нет", out);
  if (!record["parent"].isNull()) PrintLabelled("Settles", text("parent"), out);
  for (const char* column : {"OrderUUID", "ChequeRownum", "Terminal", "LocationID", "Shift",
                             "ShiftDate", "ErrorCode", "DateTime"}) {
    PrintLabelled(column, text(column), out);
  }
  PrintLabelled("Request", text("request"), out);
  PrintLabelled("Response", text("response"), out);
  const int type = record["oper_type"].asInt();
  if (type == storage::OPER_PAYMENT || type == storage::OPER_RETURN) {
    out << "\n";
    if (children.empty()) {
      out << "Фиксации и отмены нет: операция не завершена (pending).\n";
    } else {
      out << "Фиксация и отмена:\n";
      PrintTable(SettlementColumns(), children, out);
    }
  }
}

int RunShow(const Options& options, const std::string& path, std::ostream& out) {
  JournalReader reader;
  if (reader.open(path, JournalReader::Access::kReadOnly) != SQLITE_OK) {
    return CannotOpen(path, reader);
  }
  JournalRow row;
  bool found = false;
  std::vector<StoredColumn> columns;
  if (reader.readRow(options.id, &row, &found, &columns) != SQLITE_OK) {
    return ReadFailed(path, reader.errorText());
  }
  if (!found) {
    Complain("в журнале " + path + " нет операции с ID \"" + options.id + "\"");
    return kExitNotFound;
  }
  // A commit or undo has the card of what it settles.
  std::string card = row.card;
  if (card.empty() && row.settles() && !row.parentId.empty()) {
    JournalRow parent;
    bool parentFound = false;
    if (reader.readRow(row.parentId, &parent, &parentFound) != SQLITE_OK) {
      return ReadFailed(path, reader.errorText());
    }
    if (parentFound) card = parent.card;
  }
  std::vector<std::string> childKeys;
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
    if (!childFound) continue;  // removed in between
    const std::string childCard = child.card.empty() ? card : child.card;
    children.push_back(DetailRecord(child, childCard, childColumns));
  }
  Json::Value record = DetailRecord(row, card, columns);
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
      PrintShowTable(record, children, out);
      break;
    case Format::kCsv: {
      std::vector<Json::Value> rows = {record};
      rows.insert(rows.end(), children.begin(), children.end());
      PrintCsv(DetailKeys(), rows, out);
      break;
    }
    case Format::kJson: {
      record["children"] = Json::Value(Json::arrayValue);
      for (const Json::Value& child : children) record["children"].append(child);
      PrintJson({record}, out);
      break;
    }
  }
  return kExitDone;
}

int RunPrune(const Options& options, const std::string& path, std::ostream& out) {
  JournalReader reader;
  std::unique_ptr<JournalView> view;
  const JournalReader::Access access =
      options.dryRun ? JournalReader::Access::kReadOnly : JournalReader::Access::kReadWrite;
  int status = ReadView(path, access, &reader, &view);
  if (status != kExitDone) return status;

  const std::vector<PruneGroup> groups = PrunableGroups(*view, options.before);
  std::vector<Json::Value> records;
  std::size_t operations = 0;
  auto take = [&](const PruneGroup& group) {
    ++operations;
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
    rc = RemoveGroups(reader.handle(), groups, take, &error);
  }

  PrintOperations(options.format, records, out);
  if (options.format == Format::kTable) {
    out << "\n";
    if (options.dryRun) out << "Пробный запуск, журнал не изменён.\n";
    out << (options.dryRun ? "Было бы удалено строк: " : "Удалено строк: ") << records.size()
        << " (операций: " << operations << ") старше " << ShownStamp(options.before) << "\n";
  }
  if (rc != SQLITE_OK) {
    out.flush();
    Complain("ошибка записи в журнал " + path + " : " + error +
             " : удалено строк: " + std::to_string(records.size()) + ", остальное не тронуто");
    return kExitJournalFailed;
  }
  return kExitDone;
}

}  // namespace

int RunCommand(const Options& options, const std::string& path, std::ostream& out) {
  switch (options.command) {
    case Command::kList:
    case Command::kPending:
    case Command::kUnfinished:
    case Command::kOffline:
      return RunListing(options, path, out);
    case Command::kShow:
      return RunShow(options, path, out);
    case Command::kPrune:
      return RunPrune(options, path, out);
    case Command::kNone:
      break;
  }
  return kExitUsage;
}

}  // namespace journal

/*
 * Builds the records that the listing and show commands print, together with the table columns and
 * csv keys that present them. RowRecord fills every member of an operation record from one row and
 * leaves the settled members null. OperationRecord then fills those members from the row that
 * settled the operation, DetailRecord adds the texts and chosen stored columns, and AddState adds
 * the state members. PrintOperations picks columns or keys by format, so the key lists must name
 * the members each record carries.
 */
#include "journal_records.h"

#include "journal_time.h"
#include "util/json_value.h"

namespace journal {

namespace {

Json::Value TextOrNull(const std::string& text) {
  // An empty text becomes JSON null, so a missing key, cheque, card, parent or time prints as null
  // rather than as an empty string.
  return text.empty() ? Json::Value() : Json::Value(text);
}

std::string Member(const Json::Value& record, const char* key) { return FieldText(record[key]); }

// A settling type as the table shows it: "!" after it when the commit or
// undo whose reply's "err" is `code` did not succeed.
std::string Marked(const std::string& text, const std::string& code) {
  // Example: "фиксация" with code "0" stays as it is, while code "5" or an empty code (no reply
  // read) gives "фиксация!".
  return code == "0" ? text : text + "!";
}

// The reply's "err" of a row, null when it has none that was read.
Json::Value CodeOf(const JournalRow& row) {
  // An unfinished row, or one whose reply was not a JSON object, gives null even when `code` holds
  // text. A reply read without "err" is null through TextOrNull.
  return !row.unfinished() && row.replyRead ? TextOrNull(row.code) : Json::Value();
}

// The stored columns that the operation record does not already carry.
const char* const kDetailColumns[] = {"DateTime",   "OrderUUID", "ChequeRownum", "Terminal",
                                      "LocationID", "Shift",     "ShiftDate",    "ErrorCode",
                                      "Status",     "Offline",   "BatchID"};

// A stored text as JSON when it is JSON, else as the text; null for NULL.
Json::Value StoredJson(bool present, const std::string& text) {
  if (!present) return Json::Value();
  Json::Value parsed;
  // Only an object or array counts as JSON here, so a stored text such as "42" or "true" stays a
  // string instead of turning into a number.
  if (JsonParse(text, parsed) && (parsed.isObject() || parsed.isArray())) return parsed;
  return Json::Value(text);
}

}  // namespace

Json::Value RowRecord(const JournalRow& row, const std::string& card) {
  Json::Value record(Json::objectValue);
  record["id"] = TextOrNull(row.id);
  record["time"] = TextOrNull(ShownStamp(RowStamp(row.operType, row.id, row.dateTime)));
  record["type"] = TypeWord(row.operType);
  record["oper_type"] = row.operType;
  record["cheque"] = TextOrNull(row.chequeId);
  record["card"] = TextOrNull(card);
  // This is the same test that CodeOf makes, so "code" and "message" are null together for an
  // unfinished or unread reply.
  const bool replied = !row.unfinished() && row.replyRead;
  record["code"] = CodeOf(row);
  record["message"] = replied ? TextOrNull(row.message) : Json::Value();
  record["result"] = TextOrNull(OutcomeText(row));
  record["offline"] = row.offline();
  record["unfinished"] = row.unfinished();
  record["parent"] = TextOrNull(row.parentId);
  // The settled members are set here so that every record has every key OperationKeys lists.
  // OperationRecord overwrites them only when a settling row exists.
  for (const char* key :
       {"settled_by", "settled_type", "settled_time", "settled_code", "settled_result"}) {
    record[key] = Json::Value();
  }
  return record;
}

Json::Value OperationRecord(const Operation& op) {
  Json::Value record = RowRecord(*op.row, op.card);
  // When no row settled the operation, the five settled members stay null from RowRecord.
  if (const JournalRow* by = op.settledBy()) {
    record["settled_by"] = TextOrNull(by->id);
    record["settled_type"] = TypeWord(by->operType);
    record["settled_time"] = TextOrNull(ShownStamp(RowStamp(by->operType, by->id, by->dateTime)));
    record["settled_code"] = CodeOf(*by);
    record["settled_result"] = TextOrNull(OutcomeText(*by));
  }
  return record;
}

void AddState(const OperationState& state, Json::Value* record) {
  // A state with no entry in the names table gives a null "state" instead of a word.
  const char* word = StateWord(state.state);
  (*record)["state"] = word != nullptr ? Json::Value(word) : Json::Value();
  (*record)["state_by"] = state.by != nullptr ? TextOrNull(state.by->row->id) : Json::Value();
  (*record)["state_settlement"] = state.settlement != nullptr
                                      ? Json::Value(TypeWord(state.settlement->operType))
                                      : Json::Value();
  (*record)["state_code"] = state.settlement != nullptr ? CodeOf(*state.settlement) : Json::Value();
}

const std::vector<std::string>& StateKeys() {
  static const std::vector<std::string> keys = {"state", "state_by", "state_settlement",
                                                "state_code"};
  return keys;
}

const std::vector<std::string>& OperationKeys() {
  static const std::vector<std::string> keys = {
      "id",         "time",         "type",         "oper_type",    "cheque",        "card",
      "code",       "message",      "result",       "offline",      "unfinished",    "parent",
      "settled_by", "settled_type", "settled_time", "settled_code", "settled_result"};
  return keys;
}

std::vector<TableColumn> OperationColumns() {
  return {
      {"TIME", 19, [](const Json::Value& r) { return Member(r, "time"); }},
      {"TYPE", 8, [](const Json::Value& r) { return Member(r, "type"); }},
      {"CHEQUE", 6, [](const Json::Value& r) { return Member(r, "cheque"); }},
      {"CARD", 12, [](const Json::Value& r) { return Member(r, "card"); }},
      {"RESULT", 16, [](const Json::Value& r) { return Member(r, "result"); }},
      {"OFF", 3, [](const Json::Value& r) { return r["offline"].asBool() ? "да" : ""; }},
      {"SETTLED", 9,
       [](const Json::Value& r) {
         // No settling row leaves the cell empty. Otherwise the cell shows the settling type,
         // marked when its code is not "0".
         if (r["settled_by"].isNull()) return std::string();
         return Marked(Member(r, "settled_type"), Member(r, "settled_code"));
       }},
  };
}

std::vector<TableColumn> StateColumns() {
  std::vector<TableColumn> columns = OperationColumns();
  // Index 4 is RESULT in the OperationColumns order, so reordering that list would narrow the
  // wrong column. STATE replaces SETTLED because SETTLED is the last column.
  columns[4].width = 12;  // RESULT
  columns.back() = {"STATE", 14, [](const Json::Value& r) {
                      const std::string text = StateTextOf(Member(r, "state"));
                      // Only a state that carries a settling row can get the "!" mark; the others
                      // show their text alone.
                      if (r["state_settlement"].isNull()) return text;
                      return Marked(text, Member(r, "state_code"));
                    }};
  return columns;
}

Json::Value DetailRecord(const JournalRow& row, const std::string& card,
                         const std::vector<StoredColumn>& columns) {
  Json::Value record = RowRecord(row, card);
  record["request"] = StoredJson(row.hasRequest, row.request);
  record["response"] = StoredJson(row.hasResponse, row.response);
  for (const StoredColumn& column : columns) {
    // A stored column is kept only when its name matches one of kDetailColumns exactly. A listed
    // name absent from `columns` adds no member.
    for (const char* name : kDetailColumns) {
      if (column.name == name)
        record[name] = column.present ? Json::Value(column.text) : Json::Value();
    }
  }
  return record;
}

std::vector<std::string> DetailKeys() {
  std::vector<std::string> keys = OperationKeys();
  keys.push_back("request");
  keys.push_back("response");
  for (const char* name : kDetailColumns) keys.emplace_back(name);
  // The state keys come last, after the stored columns, in the order csv prints them.
  keys.insert(keys.end(), StateKeys().begin(), StateKeys().end());
  return keys;
}

void PrintOperations(Format format, const std::vector<Json::Value>& records, std::ostream& out,
                     bool withState) {
  switch (format) {
    case Format::kTable:
      PrintTable(withState ? StateColumns() : OperationColumns(), records, out);
      break;
    case Format::kCsv: {
      std::vector<std::string> keys = OperationKeys();
      // With states, the four state members follow the operation keys in the csv header and rows.
      if (withState) keys.insert(keys.end(), StateKeys().begin(), StateKeys().end());
      PrintCsv(keys, records, out);
      break;
    }
    case Format::kJson:
      // JSON prints each record whole, so `withState` changes nothing in this format.
      PrintJson(records, out);
      break;
  }
}

}  // namespace journal

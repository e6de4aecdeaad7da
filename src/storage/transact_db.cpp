/*
 * Holds one journalled operation as owned strings plus a type code and an offline flag. The const
 * char* getters and setters go through TextOrNull and AssignText, so an empty field reads as null
 * and a null argument stores empty. The std::string setters assign directly. A static_assert ties
 * the four journal type codes to their command codes, and IsJournalledType accepts only those
 * four.
 */
#include "storage/transact_db.h"

#include "base/commands.h"
#include "util/text_field.h"

namespace storage {

// OperType starts at -1, which IsJournalledType refuses, so a record whose type was never set is
// not journalled (12 from TavrelDb).
TransactDB::TransactDB() : oper_type_(-1), offline_(false) {}

TransactDB::~TransactDB() = default;

// Assigning a freshly constructed object resets every field, JournalID included, with no field
// list to keep in step when a member is added.
void TransactDB::clear() { *this = TransactDB(); }

const char* TransactDB::ID() const { return TextOrNull(id_); }
void TransactDB::ID(const char* value) { AssignText(id_, value); }
// A std::string has no null case, so this overload stores the value as it is; an empty string
// still reads back as null through the getter.
void TransactDB::ID(const std::string& value) { id_ = value; }

const char* TransactDB::OrderUUID() const { return TextOrNull(order_uuid_); }
void TransactDB::OrderUUID(const char* value) { AssignText(order_uuid_, value); }

const char* TransactDB::ParentID() const { return TextOrNull(parent_id_); }
void TransactDB::ParentID(const char* value) { AssignText(parent_id_, value); }
void TransactDB::ParentID(const std::string& value) { parent_id_ = value; }

const char* TransactDB::DateTime() const { return TextOrNull(date_time_); }
void TransactDB::DateTime(const char* value) { AssignText(date_time_, value); }
void TransactDB::DateTime(const std::string& value) { date_time_ = value; }

int TransactDB::OperType() const { return oper_type_; }
void TransactDB::OperType(int value) { oper_type_ = value; }

const char* TransactDB::ChequeID() const { return TextOrNull(cheque_id_); }
void TransactDB::ChequeID(const char* value) { AssignText(cheque_id_, value); }
void TransactDB::ChequeID(const std::string& value) { cheque_id_ = value; }

const char* TransactDB::ChequeRownum() const { return TextOrNull(cheque_rownum_); }
void TransactDB::ChequeRownum(const char* value) { AssignText(cheque_rownum_, value); }

const char* TransactDB::TerminalID() const { return TextOrNull(terminal_id_); }
void TransactDB::TerminalID(const char* value) { AssignText(terminal_id_, value); }
void TransactDB::TerminalID(const std::string& value) { terminal_id_ = value; }

const char* TransactDB::LocationID() const { return TextOrNull(location_id_); }
void TransactDB::LocationID(const char* value) { AssignText(location_id_, value); }
void TransactDB::LocationID(const std::string& value) { location_id_ = value; }

const char* TransactDB::Shift() const { return TextOrNull(shift_); }
void TransactDB::Shift(const char* value) { AssignText(shift_, value); }
void TransactDB::Shift(const std::string& value) { shift_ = value; }

const char* TransactDB::ShiftDate() const { return TextOrNull(shift_date_); }
void TransactDB::ShiftDate(const char* value) { AssignText(shift_date_, value); }
void TransactDB::ShiftDate(const std::string& value) { shift_date_ = value; }

bool TransactDB::Offline() const { return offline_; }
void TransactDB::Offline(bool value) { offline_ = value; }

const char* TransactDB::JournalID() const { return TextOrNull(journal_id_); }
// The only way to set JournalID is from a std::string; assigning an empty one makes the getter
// give null again.
void TransactDB::JournalID(const std::string& value) { journal_id_ = value; }

// The runner journals an operation under its command code.
static_assert(OPER_PAYMENT == CMD_PAY_BONUS && OPER_RETURN == CMD_PAY_RETURN &&
                  OPER_COMMIT == CMD_COMMIT && OPER_UNDO == CMD_UNDO,
              "the journal's operation types are the command codes of the operations");

// Accepts exactly 3, 4, 7 and 8; for example, -1 (unset) or any other command code gives false.
bool IsJournalledType(int operType) {
  return operType == OPER_PAYMENT || operType == OPER_RETURN || operType == OPER_COMMIT ||
         operType == OPER_UNDO;
}

}  // namespace storage

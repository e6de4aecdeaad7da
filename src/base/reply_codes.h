// Reply codes: the "err" of every reply slot the POS gets, each named once
// here beside the "errMsg" text that goes with it. The reply carries the
// code as decimal text ("-4", "0", "14"). Texts that differ between the
// operations (the commit's and the undo's 13, 14 and 18, every command's own
// format text) live in the operation's traits table in src/runner; their
// codes are these.
//
// One number may name more than one condition; each condition has its own
// name, so that the code says which one it means.
//
// The centre's pass-through rule (readCentreCode, at the end): an answered
// call replies with the centre's own "err", not with one of these.
#ifndef NORVALEN_BASE_REPLY_CODES_H_
#define NORVALEN_BASE_REPLY_CODES_H_

#include <string>

#include <json/json.h>

// ---- The daemon refused the request: nothing was sent ----

// The journal row of a money operation could not be written, so the centre
// was not asked; "errInfo" says why, and the reply has no "Offline".
constexpr int RC_JOURNAL_REFUSED = -4;
inline constexpr char kJournalRefusedText[] = "Ошибка записи в журнал операций: операция не выполнена";

// "Flush" and "SyncTask".
constexpr int RC_UNSUPPORTED = -3;
inline constexpr char kUnsupportedText[] = "Тип запроса не поддерживается";

// An unknown command word; in the "ERROR" slot, a request without its root.
constexpr int RC_UNKNOWN_COMMAND = -2;
inline constexpr char kUnknownCommandText[] = "Тип запроса неизвестен";
constexpr int RC_NO_ROOT = -2;
inline constexpr char kNoRootText[] = "Нет определения платежной системы в запросе";

// In the "ERROR" slot: a request that is not JSON, cut off, too long or too
// deep, or whose envelope is wrong.
constexpr int RC_BAD_REQUEST = -1;
inline constexpr char kBadRequestText[] = "Формат запроса задан неверно";

// An Undo with no payment or return pending.
constexpr int RC_UNDO_IMPOSSIBLE = -1;
inline constexpr char kUndoImpossibleText[] = "Операция отмены в данный момент невозможна";

// The reply an operation starts from, and what a command that failed inside
// the daemon leaves.
constexpr int RC_NO_LINK = -1;
inline constexpr char kNoLinkText[] = "Отсутствует соединение";

// ---- Success ----

constexpr int RC_OK = 0;
inline constexpr char kSuccessText[] = "Успешное выполнение операции";

// ---- The call to the centre (the transport and the message model) ----
// These come with "Offline" "1" and "errMsg" kNoLinkText, the centre's
// answer (if any) being unusable; "errInfo" holds the transport's text.

// The attempt budget was used up before this call; nothing was sent.
constexpr int RC_NO_ATTEMPTS = 1;
// The answer is JSON but lacks the command's block; before the call, the
// command's member of the POS request is not an object or an amount is a
// number but not a finite one (then without "Offline", with
// kBadCommandText or the command's own text).
constexpr int RC_NO_BLOCK = 3;
inline constexpr char kBadCommandText[] = "Неверный формат команды";
// The answer is not a JSON object.
constexpr int RC_NOT_JSON = 5;
// No memory for the card record.
constexpr int RC_NO_MEMORY = 8;
inline constexpr char kNoMemoryText[] = "Ошибка выделения памяти";
// An unusable call context, or the HTTP library failed to start.
constexpr int RC_UNUSABLE = 9;
// The proxy was called without its request or answer objects; for Commit and
// Undo, nothing to settle now (the operation's own text).
constexpr int RC_NO_MESSAGES = 13;
constexpr int RC_NOTHING_TO_SETTLE = 13;
// An empty answer, or none; for Commit and Undo, the kept request of the
// operation to settle is gone (the operation's own text).
constexpr int RC_EMPTY = 14;
constexpr int RC_NO_KEPT_REQUEST = 14;
// No call context: the daemon's own is missing, or no private copy can be
// had ("система занята", the operation's own text).
constexpr int RC_NO_CONTEXT = 18;
inline constexpr char kNoContextText[] = "Не задан базовый компонент управления";
// For Commit and Undo: no request object to copy the kept request into (the
// operation's own text).
constexpr int RC_NO_COPY_TARGET = 18;
// No "ConnectionString": nothing was sent.
constexpr int RC_NO_URL = 20;
inline constexpr char kNoUrlText[] = "Не задан URL для подключения к процессингу Tavrel";
// A call that got no answer at all. With -1, the failures that add the
// "no link" members to a reply (kNoAnswerText); the transport reports such
// a call as 14 or 23, so none of today's calls ends with it.
constexpr int RC_UNANSWERED = 22;
inline constexpr char kNoAnswerText[] = "Нет связи";
// The HTTP transfer failed; "errInfo" has "CURL-nnnnn text".
constexpr int RC_TRANSFER = 23;

// ---- The card number of the request ----

constexpr int RC_NO_CARD = 25;
inline constexpr char kNoCardText[] = "Не указан номер карты";
constexpr int RC_CARD_TOO_LONG = 27;
inline constexpr char kCardTooLongText[] = "Неверный формат номера карты";

// Sets a reply slot's "err" (the code as decimal text) and "errMsg";
// returns the code.
int setReplyCode(Json::Value& slot, int code, const std::string& text);

// ---- The centre's pass-through rule ----
// An answered call replies with the centre's own result code, its "err"
// text read as the leading decimal number: blanks first, an optional sign,
// then digits; what follows the digits is ignored. 0 is success (errMsg
// kSuccessText unless the centre says more); any other number is the
// centre's refusal, passed on with "Offline" "1"; no digits at all leaves
// the reply's "0".
enum CentreCodeKind {
  CENTRE_NO_CODE = 0,  // no digits where the number should begin
  CENTRE_SUCCESS = 1,  // the number 0
  CENTRE_REFUSAL = 2,  // any other number, whatever its size
};
// Returns the kind and, unless there is no code, sets *code to the code as
// a reply carries it: the decimal form of a number that fits an int, and
// for one that does not, its own digits (a "-" kept, a "+" and leading
// zeros dropped, as the decimal form would), never a bound it was clamped
// to, which could pass for another code of the centre's.
int readCentreCode(const std::string& err, std::string* code);

#endif  // NORVALEN_BASE_REPLY_CODES_H_

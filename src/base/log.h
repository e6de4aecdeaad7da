// The operation log and the error log: standard output and standard error
// (in daemon mode the log file and the error file they were reopened on).
#ifndef NORVALEN_BASE_LOG_H_
#define NORVALEN_BASE_LOG_H_

#include <string>

// Writes one line "(YYYY-MM-DD hh:mm:ss): text" and flushes. `whereLog` 0 is
// standard output, 1 standard error; other values and a null text write
// nothing. The text is written as escapeForLog gives it, so one call is one
// line whatever the text holds. With `wide` it then goes through the
// wide-character form under "ru_RU.UTF-8" (the console form); otherwise the
// bytes go unchanged. Each line is composed first and written with one
// call, so lines from different threads never interleave.
//
// The escaping is done here, for every line, and not where outside text is
// joined in: nearly every line joins the daemon's words with something from
// outside (a POS request, a centre answer, a path or URL from the
// configuration, a library's error text), and a rule kept in one place
// cannot be forgotten by the next line someone writes. The daemon's own
// words hold no control characters, so they come out unchanged; a text made
// as a line for another channel is passed through withoutLineEnd.
void log(const char* text, int whereLog, bool wide);
void log(const std::string& text, int whereLog, bool wide);

// `text` as one log line shows it: every byte a reader of the log could
// take for a line end or a terminal command is written as an escape, and so
// is every byte that is no UTF-8, so that the log stays UTF-8 and nothing of
// the text is lost. Written as they are: printable ASCII and well-formed
// UTF-8 (Russian text), U+0080..U+009F excepted. Escaped:
//   line feed "\n", carriage return "\r", tab "\t";
//   any other byte below 0x20, 0x7F, the bytes of U+0080..U+009F and each
//   byte that begins no well-formed UTF-8 character: "\xNN" (upper-case hex);
//   a backslash "\\" where it would otherwise read as the start of one of
//   these: before "\", "n", "r", "t", "x" or an escaped byte.
// Read back: "\\" is one backslash, "\n" "\r" "\t" "\xNN" the bytes they
// name, and any other backslash stands for itself. So JSON as POS programs
// write it ("\"", "\u0416") reads as it was sent, and every text is told
// apart from every other.
std::string escapeForLog(const std::string& text);

// `text` without the one line feed that ends it, when it ends in one: a
// text made as a line of another channel (the reply to the POS, the body
// posted to the centre), quoted in a log entry that ends its own line.
std::string withoutLineEnd(const std::string& text);

// Writes `text` (UTF-8) through its wide-character form to standard output
// (`whereLog` 0) or standard error (1), with no time stamp: the help and
// version output and other console texts.
void wide_write(const std::string& text, int whereLog);

// Writes `text` to the error log and then to the operation log: a failure
// that an operator must see, wherever the operator looks.
void log_both(const std::string& text, bool wide);

#endif  // NORVALEN_BASE_LOG_H_

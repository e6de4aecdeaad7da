// Configuration: the key table with its defaults, and reading keys as text.
// Every key of "tavrel.conf" is read as text through getConfVal; the type
// column of the table says how a JSON value of any kind becomes that text.
#ifndef NORVALEN_BASE_CONFIG_H_
#define NORVALEN_BASE_CONFIG_H_

#include <cstddef>
#include <string>

#include <json/json.h>

enum ConfValueType { CONF_TEXT = 1, CONF_INT = 2, CONF_FLAG = 3, CONF_DOUBLE = 4 };

struct wsConfigParam {
  const char* name;         // compared exactly
  // Kept as part of the documented interface; the daemon itself does not read it.
  int group;                // 1 or 2; informative only
  int valueType;            // ConfValueType
  const char* defaultText;  // null: no default (empty text)
};

// 28 rows, ended by an all-null row.
extern const wsConfigParam wsConfig[];

// The row named `name`, or null for a null or unknown name.
const wsConfigParam* findParamOptions(const char* name);

// Text value of one table key: the row's default unless `conf` holds a
// scalar member of that name. A table key given as "" reads as "".
std::string get_json_param(const wsConfigParam& row, const Json::Value& conf);

// Text value of any key: table keys through get_json_param; other keys are
// their scalar text, or `defaultText` when absent, null, a container or "".
std::string getConfVal(const char* name, const Json::Value& conf, const std::string& defaultText);

// A flag key that must be readable: absent, null or "" gives `fallback`;
// true/false, a whole number (0 or below is off) and the words "1", "0",
// "true", "false", "yes", "no", "on", "off" (any case) are read; anything
// else is 1 with a Russian line in *problem. Start-up stops on it.
int readStrictFlag(const char* key, const Json::Value& conf, bool fallback, bool* value,
                   std::string* problem);

// A whole number of seconds that must be readable: absent, null or "" gives
// `fallback`; a JSON whole number or a text of digits within [low, high] is
// read; anything else leaves `fallback`, puts a Russian line in *problem
// and returns 1. Start-up stops on it.
int readStrictSeconds(const char* key, const Json::Value& conf, int fallback, int low, int high,
                      int* value, std::string* problem);

// True when `path` is non-null and can be opened for reading.
bool FileExists(const char* path);

// The largest configuration file that is read. A configuration is a few
// dozen keys; anything near this size is a wrong file (a log, a device),
// and it must not be taken into memory whole.
constexpr std::size_t kConfFileMaxBytes = 1048576;

// Parses the whole file (comments allowed) into `value`; true when it reads.
// On any failure (a null path, a file that cannot be opened or read, one
// larger than kConfFileMaxBytes, a syntax error, nesting deeper than the
// reader goes) `value` becomes an empty object: nothing of a file that did
// not read whole is ever used, since a key after the mistake (a CA path, a
// flag) may be the one that keeps the daemon safe. With `errors`, the
// reason is left there on one line (the reader's own words, with line and
// column, for a syntax error), and "" when the file reads. A file that
// reads may still hold a value that is not an object; the caller decides.
bool readJsonConfFile(const char* path, Json::Value& value, std::string* errors = nullptr);

#endif  // NORVALEN_BASE_CONFIG_H_

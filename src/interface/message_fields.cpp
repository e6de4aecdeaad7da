#include "interface/message_fields.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "util/convert.h"
#include "util/json_value.h"

namespace interface {


const Json::Value* memberObject(const Json::Value& parent, const char* name) {
  if (!parent.isObject()) return nullptr;
  const Json::Value* member = parent.find(name, name + std::char_traits<char>::length(name));
  return member != nullptr && member->isObject() ? member : nullptr;
}

const Json::Value* memberArray(const Json::Value& parent, const char* name) {
  if (!parent.isObject()) return nullptr;
  const Json::Value* member = parent.find(name, name + std::char_traits<char>::length(name));
  return member != nullptr && member->isArray() ? member : nullptr;
}

void readText(const char* name, const Json::Value& object, std::string* target) {
  if (!object.isObject()) return;  // members of an array or a scalar do not exist
  extractJsonValueStr(name, object, target);
}

void readOptText(const char* name, const Json::Value& object, OptText* target) {
  std::string text;
  readText(name, object, &text);
  if (!text.empty()) *target = text;
}

void readInt(const char* name, const Json::Value& object, int* target) {
  if (!object.isObject()) return;
  extractJsonValueInt(name, object, target);
}

void readFlag(const char* name, const Json::Value& object, bool* target) {
  if (!object.isObject()) return;
  extractJsonValueBool(name, object, target);
}

void putText(Json::Value& object, const char* key, const std::string& text) {
  if (!text.empty()) literalMember(object, key) = text;
}

void putOptText(Json::Value& object, const char* key, const OptText& text) {
  if (text) literalMember(object, key) = *text;
}

bool putAmount(Json::Value& object, const char* key, const std::string& text) {
  double value = 0;
  if (!parseAmount(text, &value)) return false;
  literalMember(object, key) = dbl2str(value, 2);
  return true;
}

int readAmount(const std::string& text, double* value) {
  // strtod itself rather than _stod, which gives overflow and underflow one
  // status: here they mean opposite things. Numbers read under the "C"
  // numeric conventions, which the daemon never changes.
  const char* begin = text.c_str();
  char* stop = nullptr;
  errno = 0;
  const double parsed = std::strtod(begin, &stop);
  if (stop == begin) return AMOUNT_NONE;
  // Overflow gives +-HUGE_VAL, which is infinite like "inf" itself.
  if (!std::isfinite(parsed)) return AMOUNT_NOT_FINITE;
  if (errno != 0) return AMOUNT_NONE;  // underflow: a value at or near 0
  *value = parsed;
  return AMOUNT_FINITE;
}

bool parseAmount(const std::string& text, double* value) { return readAmount(text, value) == AMOUNT_FINITE; }

double amountOrZero(const std::string& text) {
  double value = 0;
  parseAmount(text, &value);
  return value;
}

const char* defaultQrType(const std::string& qr_code) { return qr_code.empty() ? "mf" : "qr"; }

}  // namespace interface

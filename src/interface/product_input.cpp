/*
 * Turns an article into the body's product code and starts each purchase line's object with the
 * keys shared by the families. lineEntry uses productCode, so the runner's zero_fill and id_length
 * settings shape every "id".
 */
#include "interface/product_input.h"

#include <climits>

#include "interface/message_fields.h"
#include "util/convert.h"

namespace interface {

namespace {

// A line key whose source is an optional text: only when it says something.
void putNonEmpty(Json::Value& object, const char* key, const OptText& text) {
  if (text) putText(object, key, *text);
}

}  // namespace

std::string ProductCodeInput::productCode(const std::string& art) const {
  if (!zero_fill) return art;
  // id_length is unsigned. Values above INT_MAX are clamped so the cast to int for str_left_fill
  // never turns negative.
  const int width = id_length > INT_MAX ? INT_MAX : static_cast<int>(id_length);
  return str_left_fill(art, width, '0');
}

void ProductCodeInput::product_base_default(WS_ctx* context) {
  ws_base_default(context);
  zero_fill = false;
  id_length = 0;
}

Json::Value ProductCodeInput::lineEntry(const PurchaseLine& line) const {
  Json::Value entry(Json::objectValue);
  putNonEmpty(entry, "pos", line.intid);
  // An empty article gets no "id" key at all, so it is never padded.
  if (!line.art.empty()) literalMember(entry, "id") = productCode(line.art);
  putNonEmpty(entry, "title", line.title);
  literalMember(entry, "flag_good") = flagGood(line.kind);
  // The quantity goes through putAmount as text, not as a JSON number.
  putAmount(entry, "volume", line.cnt);
  return entry;
}

}  // namespace interface

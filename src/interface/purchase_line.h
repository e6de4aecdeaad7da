// PurchaseLine: what every purchase line has, whichever family sends it
// (card information, payment, return): the members of one element of the
// POS "Check" that all of them read, and the line's kind from its "flag".
// Each family derives its own line from it and adds its own prices; the
// line's object in the body starts from ProductCodeInput::lineEntry.
#ifndef NORVALEN_INTERFACE_PURCHASE_LINE_H_
#define NORVALEN_INTERFACE_PURCHASE_LINE_H_

#include <json/json.h>

#include <string>

#include "interface/message_base.h"
#include "interface/message_fields.h"

namespace interface {

// Kinds of a purchase line, from the POS "flag" of the line.
enum {
  LINE_KIND_NONE = 0,  // no flag, or one the centre does not know
  LINE_KIND_GSM = 1,   // flag 0: a "gsm" line (kinds 2 and 3 are flags 1 and 2)
};

// The kind of the line `line` from its integer "flag": 0 gives 1, 1 gives 2,
// 2 gives 3; absent or any other value gives LINE_KIND_NONE.
int readLineKind(const Json::Value& line);

// The body's "flag_good" for a line of `kind`: "gsm" or "good".
const char* flagGood(int kind);

class PurchaseLine : public ui_object_interface {
 public:
  // Binds `ctx`, empties the line (finalize) and sets LINE_KIND_NONE.
  void ws_default(WS_ctx* ctx) override;

  OptText intid;              // the 1-based position in "Check", or its "intid"
  OptText title;              // "title"
  std::string cnt;            // "cnt": the quantity
  std::string art;            // "art": the article code, as given
  std::string price;          // "price"
  std::string sum;            // "sum"
  int kind = LINE_KIND_NONE;  // from "flag" (readLineKind)

  // Reads the members above from one element of "Check" at its 1-based
  // `position`; the family reads the rest of its line.
  void readShared(const Json::Value& element, unsigned position);

 protected:
  // Empties the members above but the kind: the concrete line's finalize
  // calls it.
  void finalizeShared();
};

}  // namespace interface

#endif  // NORVALEN_INTERFACE_PURCHASE_LINE_H_

/*
 * Reads the members every purchase line shares from one "Check" element and maps its integer flag
 * to a line kind. finalizeShared empties those members, so a concrete line's finalize can reuse
 * the object.
 */
#include "interface/purchase_line.h"

#include "util/convert.h"

namespace interface {

namespace {

const int kNoFlag = -1;
const int kLastKnownFlag = 2;

}  // namespace

int readLineKind(const Json::Value& line) {
  // kNoFlag is negative, so a flag that readInt does not set ends in the LINE_KIND_NONE branch.
  int flag = kNoFlag;
  readInt("flag", line, &flag);
  if (flag < 0 || flag > kLastKnownFlag) return LINE_KIND_NONE;
  return flag + 1;
}

const char* flagGood(int kind) { return kind == LINE_KIND_GSM ? "gsm" : "good"; }

void PurchaseLine::ws_default(WS_ctx* context) {
  ui_object_Init(context);
  finalize();
  kind = LINE_KIND_NONE;
}

void PurchaseLine::finalizeShared() {
  intid.reset();
  title.reset();
  cnt.clear();
  art.clear();
  price.clear();
  sum.clear();
}

void PurchaseLine::readShared(const Json::Value& element, unsigned position) {
  // The position is stored first as the default, so a given "intid" replaces it.
  intid = n2str(static_cast<long long>(position));
  readOptText("intid", element, &intid);
  readOptText("title", element, &title);
  readText("cnt", element, &cnt);
  readText("art", element, &art);
  readText("price", element, &price);
  readText("sum", element, &sum);
  kind = readLineKind(element);
}

}  // namespace interface

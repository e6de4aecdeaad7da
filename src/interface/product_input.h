// ProductCodeInput: the input base of every family that sends purchase lines
// to the centre (card information, payment, return). It holds how this
// register writes article codes, so the runner sets them once through this
// one interface whatever the family, and it starts each line's object in
// the body with the keys those families share.
#ifndef NORVALEN_INTERFACE_PRODUCT_INPUT_H_
#define NORVALEN_INTERFACE_PRODUCT_INPUT_H_

#include <json/json.h>

#include <string>

#include "interface/message_base.h"
#include "interface/purchase_line.h"

namespace interface {

class ProductCodeInput : public InputInterfaces {
 public:
  // Set by the runner before readRequest, from "ProductIdZeros" and
  // "ProductIdLength".
  bool zero_fill = false;
  unsigned id_length = 0;

  // A line's "id" in the body: `art`, padded on the left with '0' up to
  // id_length bytes when zero_fill is set; never cut.
  std::string productCode(const std::string& art) const;

 protected:
  // ws_base_default, then zero_fill false and id_length 0.
  void product_base_default(WS_ctx* context);
  // The object of `line` in the body with the keys every family sends:
  // "pos" and "title" when they say something, "id" (productCode) when
  // there is an article, "flag_good", and "volume" when the quantity is a
  // number. The family adds its prices.
  Json::Value lineEntry(const PurchaseLine& line) const;
};

}  // namespace interface

#endif  // NORVALEN_INTERFACE_PRODUCT_INPUT_H_

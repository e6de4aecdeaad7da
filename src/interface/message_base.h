// The message model of the processing centre client. Each centre operation
// is a family of three classes: an input that reads the command's part of
// the POS request and builds the JSON body, an output that parses the
// centre's answer, and a proxy that posts the body through a WS_ctx and
// fills the output. Nested data objects derive from ui_object_interface.
//
// A family adds only what differs:
//   input  - ws_default, readRequest, buildBody (the body value; serialize()
//            turns it into the compact text that is posted);
//   output - ResultOutput with the root name when the answer carries only
//            "err", "errmsg", "message"; otherwise its own deserialize built
//            on parseBlock and readResult (plus `using
//            OutputInterfaces::deserialize;` to keep the no-argument form);
//   proxy  - its named call, which forwards to callService (proxy.h).
//
// Codes: the reply codes of base/reply_codes.h (RC_NO_BLOCK, RC_NOT_JSON,
// RC_NO_MESSAGES, RC_EMPTY, RC_NO_CARD, RC_CARD_TOO_LONG and the
// transport's). None of these classes logs or throws; all of them are used
// inside the process-wide operation lock.
#ifndef NORVALEN_INTERFACE_MESSAGE_BASE_H_
#define NORVALEN_INTERFACE_MESSAGE_BASE_H_

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <json/json.h>

#include "interface/ws_ctx.h"

namespace interface {

// Longest card number that the centre accepts, in bytes.
constexpr std::size_t kCardNumMaxBytes = 20;

// The output's errmsg for a non-zero deserialize result.
const char* deserializeErrorText(int code);


class InputInterfaces {
 public:
  virtual ~InputInterfaces() = default;

  virtual void ws_default(WS_ctx* ctx) = 0;
  // Reads the family's member of the POS request block; 0 or a code.
  virtual int readRequest(const Json::Value& block) = 0;
  // The body to post: serialize(buildBody()). Does not store it.
  virtual std::string serialize();
  // The compact text of `body`: JsonOut(body, false).
  virtual std::string serialize(const Json::Value& body);

  WS_ctx* ctx = nullptr;     // borrowed; stays null in the daemon
  std::string request_text;  // the body as posted; empty until built

 protected:
  // The family's body value, root member included.
  virtual Json::Value buildBody() = 0;
  void ws_base_default(WS_ctx* context);
};

class OutputInterfaces {
 public:
  virtual ~OutputInterfaces() = default;

  virtual void ws_default(WS_ctx* ctx) = 0;
  virtual int deserialize(const std::string& text) = 0;
  // Kept as part of the documented interface; the daemon itself does not call it.
  int deserialize() { return deserialize(response_text); }

  WS_ctx* ctx = nullptr;
  std::string response_text;  // the raw answer as received
  std::string err;
  std::string errmsg;
  std::string message;

 protected:
  void ws_base_default(WS_ctx* context);
  // The common first steps of every answer: 14 for an empty text, 5 for a
  // text that is not JSON or whose value is no object (null, an array, a
  // scalar: no answer of the centre's), 3 when its member `root` is absent,
  // null or not an object; else 0 with *block set.
  static int parseBlock(const std::string& text, const char* root, Json::Value* block);
  // "err", "errmsg" and "message" of `block`, each only when non-empty.
  void readResult(const Json::Value& block);
};

// The output of a family whose answer block carries only the centre's
// result: "err", "errmsg" and "message" under the root member.
class ResultOutput : public OutputInterfaces {
 public:
  // `root` is kept as a pointer: pass a literal.
  explicit ResultOutput(const char* root);
  void ws_default(WS_ctx* ctx) override;
  int deserialize(const std::string& text) override;
  using OutputInterfaces::deserialize;

 private:
  const char* root_;
};


class ui_object_interface {
 public:
  // Owned parts are held by value, OptText or std::unique_ptr, so they are
  // released with the object; a concrete class's destructor that must do
  // more calls its own finalize().
  virtual ~ui_object_interface() = default;

  // Binds `ctx` and puts every field back to its default (finalize).
  virtual void ws_default(WS_ctx* ctx) {
    ui_object_Init(ctx);
    finalize();
  }
  // Releases the owned nested objects and optional texts, empties the texts.
  virtual void finalize() = 0;

  WS_ctx* ctx = nullptr;

 protected:
  void ui_object_Init(WS_ctx* context) { ctx = context; }
};

// An ordered list of owned items: the base of ui_OrderList,
// ui_CardInfo_List, ui_DiscountList and ui_OrderItem_List.
template <class Item>
class ui_object_list : public ui_object_interface {
 public:
  ui_object_list() { ui_object_Init(nullptr); }
  void ws_default(WS_ctx* context) override {
    ui_object_Init(context);
    items.clear();
  }
  void finalize() override { items.clear(); }

  void append(std::unique_ptr<Item> item) { items.push_back(std::move(item)); }
  std::size_t size() const { return items.size(); }
  bool empty() const { return items.empty(); }
  Item* at(std::size_t i) const { return i < items.size() ? items[i].get() : nullptr; }

  std::vector<std::unique_ptr<Item>> items;
};

}  // namespace interface

#endif  // NORVALEN_INTERFACE_MESSAGE_BASE_H_

// MessageSet: the proxy, request and response objects of the last call of
// one operation kind, owned by the runner (the payment's and the return's
// by its pending payment); and OperationMessages, the one view of any
// kind's set through which the operation frame makes, posts and releases
// it, so that the frame never needs to know the kind's classes.
#ifndef NORVALEN_RUNNER_MESSAGE_SET_H_
#define NORVALEN_RUNNER_MESSAGE_SET_H_

#include <memory>
#include <type_traits>

#include "interface/cards.h"
#include "interface/commits.h"
#include "interface/connect.h"
#include "interface/order_parts.h"
#include "interface/payment.h"
#include "interface/product_input.h"
#include "interface/proxy.h"
#include "interface/rtrn.h"
#include "interface/undo.h"

struct WS_ctx;

class OperationMessages {
 public:
  virtual ~OperationMessages() = default;

  // A new set posting through `ctx`, replacing the previous one.
  virtual void create(WS_ctx* ctx) = 0;
  virtual void clear() = 0;
  // Releases the proxy only; the request and the answer stay.
  virtual void releaseProxy() = 0;

  virtual interface::InputInterfaces* request() = 0;
  virtual interface::OutputInterfaces* answer() = 0;
  // The request as a money operation journals it; null for the kinds that
  // keep no journal row.
  virtual interface::JournalledInput* journalledRequest() = 0;
  // The request when it sends purchase lines (it takes the register's
  // article-code settings); null otherwise.
  virtual interface::ProductCodeInput* productRequest() = 0;

  // The proxy that posts the request and reads the answer, through
  // ProxyInterfaces::callService (the attempts: interface/attempt_budget.h).
  // The connection check posts through its own call instead
  // (getConnectionCheck).
  virtual interface::ProxyInterfaces* sender() = 0;
};

template <typename Proxy, typename Input, typename Output>
struct MessageSet : OperationMessages {
  std::unique_ptr<Proxy> proxy;
  std::unique_ptr<Input> input;
  std::unique_ptr<Output> output;

  void create(WS_ctx* ctx) override {
    clear();
    proxy.reset(new Proxy(ctx));
    input.reset(new Input());
    output.reset(new Output());
  }
  void clear() override {
    input.reset();
    output.reset();
    proxy.reset();
  }
  void releaseProxy() override { proxy.reset(); }

  interface::InputInterfaces* request() override { return input.get(); }
  interface::OutputInterfaces* answer() override { return output.get(); }
  interface::JournalledInput* journalledRequest() override {
    if constexpr (std::is_base_of<interface::JournalledInput, Input>::value) {
      return input.get();
    } else {
      return nullptr;
    }
  }
  interface::ProductCodeInput* productRequest() override {
    if constexpr (std::is_base_of<interface::ProductCodeInput, Input>::value) {
      return input.get();
    } else {
      return nullptr;
    }
  }
  interface::ProxyInterfaces* sender() override { return proxy.get(); }
};

using ConnectionSet = MessageSet<interface::connect::Connection_Proxy, interface::connect::Connection_Input,
                                 interface::connect::Connection_Output>;
using CardSet =
    MessageSet<interface::cards::Card_Proxy, interface::cards::Card_Input, interface::cards::Card_Output>;
using PaymentSet = MessageSet<interface::payment::Payment_Proxy, interface::payment::Payment_Input,
                              interface::payment::Payment_Output>;
using RtrnSet =
    MessageSet<interface::rtrn::Rtrn_Proxy, interface::rtrn::Rtrn_Input, interface::rtrn::Rtrn_Output>;
using CommitSet = MessageSet<interface::commits::Commit_Proxy, interface::commits::Commit_Input,
                             interface::commits::Commit_Output>;
using UndoSet =
    MessageSet<interface::undo::Undo_Proxy, interface::undo::Undo_Input, interface::undo::Undo_Output>;

// The register's article-code settings ("ProductIdLength",
// "ProductIdZeros"), given to a request that sends purchase lines before
// it is read.
struct ProductSettings {
  unsigned idLength = 0;
  bool zeroFill = false;

  void applyTo(OperationMessages& set) const {
    if (interface::ProductCodeInput* products = set.productRequest()) {
      products->zero_fill = zeroFill;
      products->id_length = idLength;
    }
  }
};

#endif  // NORVALEN_RUNNER_MESSAGE_SET_H_

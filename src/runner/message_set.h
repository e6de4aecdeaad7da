// MessageSet: the proxy, request and response objects of the last call of
// one operation kind, owned by the runner; and OperationMessages, the one
// view of any kind's set through which the operation frame makes, posts and
// releases it, so that the frame never needs to know the kind's classes.
#ifndef NORVALEN_RUNNER_MESSAGE_SET_H_
#define NORVALEN_RUNNER_MESSAGE_SET_H_

#include <memory>
#include <type_traits>

#include "interface/order_parts.h"
#include "interface/product_input.h"
#include "interface/proxy.h"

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
  // ProxyInterfaces::callService (the attempts: interface/ws_transport.h).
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

#endif  // NORVALEN_RUNNER_MESSAGE_SET_H_

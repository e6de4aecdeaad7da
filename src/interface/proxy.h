// ProxyInterfaces: the proxy of a message family, which posts the input's
// body through the call context (ws_ctx.h), keeps the answer and has the
// output parse it. Each family derives its proxy from it and adds only its
// named call (getPaymentProc, getCommitProc, ...), which forwards to
// callService; the daemon's operations post through callService itself,
// and the connection check, whose answer is judged differently, through its
// own getConnectionCheck.
// How often callService sends, and how the runner's loop around it repeats:
// attempt_budget.h.
#ifndef NORVALEN_INTERFACE_PROXY_H_
#define NORVALEN_INTERFACE_PROXY_H_

#include <string>

#include "interface/message_base.h"
#include "interface/ws_ctx.h"

namespace interface {

class ProxyInterfaces {
 public:
  virtual ~ProxyInterfaces();

  // Kept as part of the documented interface, as are the other slots
  // before callService; the daemon itself does not call them.
  virtual void destroy();      // wsctx_destroy
  virtual void reset();        // destroy(), then wsctx_init
  virtual void ws_noheader();  // forget the context's header reference
  virtual WS_Header* ws_header();
  virtual WS_Fault* ws_fault();
  virtual const char* ws_faultstring();
  virtual int ws_faultcode();

  // The call of every family but the connection check:
  //   13 without input or output, 20 without a URL (nothing sent);
  //   otherwise posts the input's body (built once, then resent unchanged)
  //   while attempts are left and no answer came, keeps the answer in
  //   response_text and returns the deserialize code (with err/errmsg set)
  //   or the transport code.
  int callService(InputInterfaces* input, OutputInterfaces* output);

  WS_ctx* ctx = nullptr;  // the context this proxy posts through
  bool owns_ctx = false;  // never true in the daemon: the runner frees it

 protected:
  void ProxyInit(WS_ctx* context);
  void ProxyDestroy();

  // The proxy's loop of the attempts: the input's request_text (built by
  // serialize() when empty) posted while AttemptBudget::transferAgain says
  // so. *response holds the last answer; returns the last code.
  int postRequest(InputInterfaces& input, std::string* response);
};

}  // namespace interface

#endif  // NORVALEN_INTERFACE_PROXY_H_

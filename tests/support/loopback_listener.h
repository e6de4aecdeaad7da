// A listening TCP socket on 127.0.0.1 and a free port, for the tests whose
// centre is only a port: one that never answers, or one that closes every
// connection at once.
#ifndef NORVALEN_TESTS_SUPPORT_LOOPBACK_LISTENER_H_
#define NORVALEN_TESTS_SUPPORT_LOOPBACK_LISTENER_H_

// The listening descriptor (the caller closes it), with its port in *port;
// -1 when it cannot be had.
int ListenOnLoopback(int* port);

#endif  // NORVALEN_TESTS_SUPPORT_LOOPBACK_LISTENER_H_

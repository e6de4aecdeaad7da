// KeepAliveCentre: a processing centre on loopback that speaks plain
// HTTP/1.1 on raw sockets, so that a test decides what happens to each
// connection: kept open between requests (as a real centre does), closed
// after every answer, closed after a pause of silence, or closed without an
// answer once it has served a request. It counts the connections it
// accepted and keeps the bodies it received, in order, each with whether it
// came on a connection that had carried a request before. A HEAD request
// (the daemon's warm-up) is counted apart and answered without a body, as
// HTTP has it; `stallHead` leaves it unanswered instead.
//
// Every request gets the centre's success answer for the body's root
// member: {"err":"0","errmsg":"",<root>:{"err":"0","errmsg":"","message":""}}.
#ifndef NORVALEN_TESTS_SUPPORT_KEEPALIVE_CENTRE_H_
#define NORVALEN_TESTS_SUPPORT_KEEPALIVE_CENTRE_H_

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class KeepAliveCentre {
 public:
  struct Policy {
    bool closeAfterAnswer = false;  // close (without saying so) after each answer
    int idleCloseMs = 0;            // close a connection silent this long; 0: never
    bool dropOnReuse = false;       // read a 2nd request on a connection, then close unanswered
    bool stallHead = false;         // never answer a HEAD (the connection stays open)
  };

  KeepAliveCentre() = default;
  ~KeepAliveCentre();
  KeepAliveCentre(const KeepAliveCentre&) = delete;
  KeepAliveCentre& operator=(const KeepAliveCentre&) = delete;

  // Listens on 127.0.0.1 and a free port; false when it cannot.
  bool start();
  void setPolicy(const Policy& policy);
  std::string url() const;

  int connections() const { return connections_.load(); }
  // The bodies of the requests other than HEAD, in order.
  std::vector<std::string> bodies();
  // For each of bodies(): true when it came on a connection that had
  // carried a request (a call or a HEAD) before.
  std::vector<bool> onUsedConnection();
  int heads() const { return heads_.load(); }

 private:
  void acceptLoop();
  void serve(int fd);
  Policy policy();

  int listenFd_ = -1;
  int port_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> heads_{0};
  std::thread acceptor_;
  std::mutex mu_;
  Policy policy_;
  std::vector<std::string> bodies_;
  std::vector<bool> reused_;
  std::vector<std::thread> workers_;
  std::vector<int> open_;
};

// The centre's success answer above for the request `body` (for a body
// that names no command, the answer to a Connect).
std::string CentreSuccessAnswer(const std::string& body);

#endif  // NORVALEN_TESTS_SUPPORT_KEEPALIVE_CENTRE_H_

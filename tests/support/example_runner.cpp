/*
 * Carries out one parsed scenario against live programs. ScenarioRun starts tavrel-sim, or holds a
 * DeadPort when the centre is none, and then starts norvalen pointed at that URL. It walks the
 * steps in order through carryOut, which sends each step kind to the POS client of the current
 * connection number, the journal lock, a daemon signal, the stopwatch or the simulator. Every
 * mismatch is added to problems_ with the document name and line, and a step after which nothing
 * further can be checked stops the walk. Centre bodies are read from the simulator's request list,
 * counted from its size at the last send, so each "⇒" takes the next new request in order.
 */
#include "support/example_runner.h"

#include <arpa/inet.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "support/daemon_process.h"
#include "support/sim_process.h"
#include "support/sqlite_shell.h"
#include "support/tcp_client.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Long enough for a refused journal write (5 s of busy wait) and a start-up
// under a sanitizer; a reply that takes longer is missing.
const milliseconds kReplyWait = seconds(20);
// How long "← [nothing]" waits.
const milliseconds kSilence = milliseconds(500);
// How often "⇒" looks again for a body that has not arrived yet.
const milliseconds kBodyPoll = milliseconds(50);
// The pause between two writes in a row, so that they reach the daemon as
// two receives, well within the framer's quiet second.
const milliseconds kSegmentPause = milliseconds(200);

// A loopback port held bound but not listening: a connection to it is
// refused at once, and no other program can take the port meanwhile.
class DeadPort {
 public:
  // On any failure port_ stays 0, and startPrograms treats that as "no port held". The address is
  // value-initialised, so sin_port is 0 and the kernel picks a free port; getsockname then reads
  // back which one.
  DeadPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    if (fd_ < 0) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
  }
  ~DeadPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  DeadPort(const DeadPort&) = delete;
  DeadPort& operator=(const DeadPort&) = delete;

  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

std::string withoutLineEnd(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

class ScenarioRun {
 public:
  ScenarioRun(const ExampleScenario& scenario, const std::string& docName)
      : scenario_(scenario), docName_(docName) {}

  // Programs start first; if they cannot, the setup problem is the only one reported. previous
  // lets a send see whether the step before was also a send.
  std::vector<std::string> run() {
    if (!startPrograms()) return problems_;
    const ExampleStep* previous = nullptr;
    for (const ExampleStep& step : scenario_.steps) {
      if (!carryOut(step, previous)) break;
      previous = &step;
    }
    if (paused_) {
      // A stopped process would not even take the SIGTERM that ends it.
      daemon_.process().kill(SIGCONT);
      report(scenario_.line, "the scenario leaves the daemon paused");
    }
    // A daemon that died during the steps is reported even when every step matched.
    if (!daemon_.process().running()) {
      report(scenario_.line, "the daemon is no longer running at the end of the scenario");
    }
    return problems_;
  }

 private:
  void report(int line, const std::string& what) {
    problems_.push_back(docName_ + ":" + std::to_string(line) + ": " + what);
  }

  // Reports `what` ("the reply", "the centre body") when `got` is not
  // exactly `expected`.
  void compare(int line, const char* what, const std::string& expected, const std::string& got) {
    if (got == expected) return;
    report(line, std::string(what) + " differs; expected\n  " + expected + "\ngot\n  " + got);
  }

  bool startPrograms() {
    std::string url;
    if (scenario_.centreListens) {
      std::vector<std::string> args = scenario_.centreArgs;
      // Stops one short of the end so that every "--cards" has a value. A relative value such as
      // "data/cards.json" is anchored at NORVALEN_SOURCE_DIR, so the run does not depend on the
      // working directory; absolute paths are kept.
      for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "--cards" && !args[i + 1].empty() && args[i + 1][0] != '/') {
          args[i + 1] = std::string(NORVALEN_SOURCE_DIR) + "/" + args[i + 1];
        }
      }
      if (!sim_.start(scenario_.answers, args)) {
        report(scenario_.line, "tavrel-sim did not start: " + sim_.error());
        return false;
      }
      url = sim_.url();
    } else {
      if (dead_.port() == 0) {
        report(scenario_.line, "no loopback port could be held for a centre that is none");
        return false;
      }
      // The daemon gets a real loopback URL whose connections are refused, which is what "centre:
      // none" shows.
      url = "http://127.0.0.1:" + std::to_string(dead_.port()) + "/";
    }
    if (!daemon_.start(url, scenario_.daemonConfig)) {
      report(scenario_.line, "norvalen did not start: " + daemon_.error());
      return false;
    }
    return true;
  }

  TcpClient* connection(int line) {
    // operator[] makes an empty slot for a new number, and the client is created on its first use.
    // So "[connection 2]" opens nothing until a step actually needs connection 2.
    std::unique_ptr<TcpClient>& client = connections_[current_];
    if (!client) {
      client.reset(new TcpClient());
      if (!client->connect(daemon_.port())) {
        report(line, "POS connection " + std::to_string(current_) + " could not be opened");
        return nullptr;
      }
    }
    return client.get();
  }

  std::size_t recordedBodies(int line) {
    const Json::Value records = sim_.requests();
    if (!records.isArray()) {
      report(line, "tavrel-sim did not list its requests");
      return 0;
    }
    return records.size();
  }

  // False when the scenario cannot go on meaningfully.
  bool carryOut(const ExampleStep& step, const ExampleStep* previous) {
    switch (step.kind) {
      case ExampleStep::kConnection:
        current_ = step.connection;
        return true;
      case ExampleStep::kSend: {
        TcpClient* pos = connection(step.line);
        if (pos == nullptr) return false;
        // Two sends in a row are spaced by kSegmentPause so that the daemon receives them as
        // separate segments.
        if (previous != nullptr && previous->kind == ExampleStep::kSend) {
          std::this_thread::sleep_for(kSegmentPause);
        }
        // Each send restarts the body count. For example, with 3 requests already recorded, the
        // next two "⇒" steps read requests 3 and 4 of the list. With no centre there is no list to
        // ask.
        bodiesBefore_ = scenario_.centreListens ? recordedBodies(step.line) : 0;
        bodiesShown_ = 0;
        if (!pos->sendRaw(step.text)) {
          report(step.line, "the request could not be sent");
          return false;
        }
        return true;
      }
      case ExampleStep::kReply: {
        TcpClient* pos = connection(step.line);
        if (pos == nullptr) return false;
        // A missing reply ends the scenario, because later replies would be read out of step. Any
        // partial bytes are shown to help find the difference.
        std::optional<std::string> line = pos->readLine(kReplyWait);
        if (!line) {
          report(step.line, "no reply line came; expected\n  " + step.text +
                                (pos->buffered().empty() ? "" : "\nreceived so far\n  " + pos->buffered()));
          return false;
        }
        compare(step.line, "the reply", step.text, *line);
        return true;
      }
      case ExampleStep::kClosed: {
        TcpClient* pos = connection(step.line);
        if (pos == nullptr) return false;
        // A close that does not come, or bytes sent before it, is reported without stopping the
        // scenario.
        if (!pos->isClosedByPeer(seconds(5))) {
          report(step.line, "the daemon did not close the connection");
        } else if (!pos->buffered().empty()) {
          report(step.line, "the daemon sent before closing:\n  " + pos->buffered());
        }
        return true;
      }
      case ExampleStep::kNoReply: {
        TcpClient* pos = connection(step.line);
        if (pos == nullptr) return false;
        // Waits only kSilence. A complete line and an unfinished fragment are reported
        // differently, and neither stops the run.
        std::optional<std::string> line = pos->readLine(kSilence);
        if (line) {
          report(step.line, "a reply came where none was expected:\n  " + *line);
        } else if (!pos->buffered().empty()) {
          report(step.line, "bytes came where no reply was expected:\n  " + pos->buffered());
        }
        return true;
      }
      case ExampleStep::kBody:
      case ExampleStep::kNoBody:
        return checkBody(step);
      case ExampleStep::kJournalLock:
        // As a support engineer's shell takes it: waiting a little for a
        // lock of the daemon's own (its journal watch examines the journal
        // at start and once a minute).
        lock_.reset(new SqliteShell(daemon_.journalPath()));
        // The SqliteShell is kept in lock_ until "[journal unlocked]" resets it; the exclusive
        // transaction is held for as long as that object lives.
        if (!lock_->exec("BEGIN EXCLUSIVE")) {
          report(step.line, "the journal could not be locked: " + lock_->error());
          return false;
        }
        return true;
      case ExampleStep::kJournalUnlock:
        lock_.reset();
        return true;
      case ExampleStep::kRestart:
        // Clients are dropped before the restart so that every later step opens a fresh connection
        // to the new process.
        connections_.clear();
        if (!daemon_.restart(SIGTERM)) {
          report(step.line, "norvalen did not start again: " + daemon_.error());
          return false;
        }
        return true;
      case ExampleStep::kPause:
      case ExampleStep::kResume: {
        const bool pause = step.kind == ExampleStep::kPause;
        if (!daemon_.process().kill(pause ? SIGSTOP : SIGCONT)) {
          report(step.line, "the daemon could not be signalled");
          return false;
        }
        // paused_ is remembered so that run() can send SIGCONT to a daemon the scenario leaves
        // stopped.
        paused_ = pause;
        return true;
      }
      case ExampleStep::kCloseConnection:
        // Only the current number is forgotten; other connections stay open.
        connections_.erase(current_);
        return true;
      case ExampleStep::kClockStart:
        clockStart_ = std::chrono::steady_clock::now();
        clockStarted_ = true;
        return true;
      case ExampleStep::kTimeCheck:
        return checkTime(step);
      case ExampleStep::kCentreAnswer:
        // A scripted answer is refused outright when no simulator was started.
        if (!scenario_.centreListens || !sim_.setAnswer(step.text)) {
          report(step.line, "tavrel-sim refused the scripted answer");
          return false;
        }
        return true;
    }
    return true;
  }

  // An out-of-window time is reported but does not stop the run. For example, 1.2 s passes a
  // window of 1.0 to 1.5 s, while 1.6 s fails it. Only "[at]" before "[clock started]" stops the
  // run.
  bool checkTime(const ExampleStep& step) {
    if (!clockStarted_) {
      report(step.line, "a time check before \"[clock started]\"");
      return false;
    }
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - clockStart_).count();
    if (elapsed < step.fromSeconds || elapsed > step.toSeconds) {
      report(step.line, "the step before ended at " + std::to_string(elapsed) + " s, outside " +
                            std::to_string(step.fromSeconds) + " to " + std::to_string(step.toSeconds) +
                            " s");
    }
    return true;
  }

  // The centre's requests once a body shown by "⇒" is there: a request whose
  // reply is lost may reach the centre after the transcript has moved on, so
  // a body still missing is waited for (as a reply is). "⇒ [nothing]" looks
  // once.
  Json::Value recordsForBody(const ExampleStep& step) {
    const auto deadline = std::chrono::steady_clock::now() + kReplyWait;
    for (;;) {
      Json::Value records = sim_.requests();
      // Polls until a body beyond those already shown has arrived, or the deadline passes. For
      // example, with bodiesBefore_ 3 and bodiesShown_ 1, it waits for a fifth record. "⇒
      // [nothing]" and a malformed list return at once.
      if (step.kind == ExampleStep::kNoBody || !records.isArray() ||
          records.size() > bodiesBefore_ + bodiesShown_ ||
          std::chrono::steady_clock::now() >= deadline) {
        return records;
      }
      std::this_thread::sleep_for(kBodyPoll);
    }
  }

  bool checkBody(const ExampleStep& step) {
    if (!scenario_.centreListens) {
      report(step.line, "a centre body in a scenario whose centre is none");
      return false;
    }
    const Json::Value records = recordsForBody(step);
    if (!records.isArray()) {
      report(step.line, "tavrel-sim did not list its requests");
      return false;
    }
    // min keeps the count at 0 rather than wrapping if the list is shorter than it was at the last
    // send.
    const std::size_t arrived = records.size() - std::min<std::size_t>(records.size(), bodiesBefore_);
    if (step.kind == ExampleStep::kNoBody) {
      if (arrived != 0) {
        // Only the first unexpected body, the one recorded right after the last send, is quoted.
        const Json::Value& first = records[static_cast<Json::ArrayIndex>(bodiesBefore_)];
        report(step.line, "the centre received a body where none was expected:\n  " +
                              withoutLineEnd(first["body"].asString()));
      }
      return true;
    }
    if (bodiesShown_ >= arrived) {
      report(step.line, "the centre received no (further) body; expected\n  " + step.text);
      return true;
    }
    // The next unshown body since the send. bodiesShown_ advances even when the comparison fails,
    // so later "⇒" steps stay aligned.
    const Json::ArrayIndex index = static_cast<Json::ArrayIndex>(bodiesBefore_ + bodiesShown_);
    ++bodiesShown_;
    const std::string body = withoutLineEnd(records[index]["body"].asString());
    compare(step.line, "the centre body", step.text, body);
    return true;
  }

  const ExampleScenario& scenario_;
  const std::string docName_;
  std::vector<std::string> problems_;
  TavrelSim sim_;
  DeadPort dead_;
  NorvalenDaemon daemon_;
  // POS clients by connection number. A missing entry means the next use opens a new connection.
  std::map<int, std::unique_ptr<TcpClient>> connections_;
  std::unique_ptr<SqliteShell> lock_;
  int current_ = 1;
  bool paused_ = false;
  bool clockStarted_ = false;
  std::chrono::steady_clock::time_point clockStart_;
  // The size of the simulator's request list at the last "→", and how many of the requests after
  // it "⇒" steps have already matched.
  std::size_t bodiesBefore_ = 0;
  std::size_t bodiesShown_ = 0;
};

}  // namespace

// Each call builds a ScenarioRun of its own, so no programs or connections carry over between
// scenarios.
std::vector<std::string> RunScenario(const ExampleScenario& scenario, const std::string& docName) {
  return ScenarioRun(scenario, docName).run();
}

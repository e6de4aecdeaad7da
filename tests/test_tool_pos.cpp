// norvalen-pos, the real binary, against a scripted POS server on loopback.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "service/session.h"
#include "socket/socket.h"
#include "support/proc.h"
#include "support/tcp_client.h"
#include "support/tempdir.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// What the server does with one received request: waits `delayMs` before
// each chunk, sends the chunks, then closes the connection if `close`.
struct Step {
  std::vector<std::string> chunks;
  int delayMs = 0;
  bool close = false;
};

// Serves connections one after the other; every receive is one request, as
// the daemon reads them, and takes the next step of the script (no step: no
// answer). Notes when a request arrives while a reply is still going out.
// With `readDelayMs` it is slow to read, like a daemon busy elsewhere.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::vector<Step> script, int readDelayMs = 0)
      : readDelayMs_(readDelayMs), script_(script.begin(), script.end()) {
    // Up to 20 tries: a port reported free can be taken by someone else before the bind, which
    // throws SocketException and leads to another pick. If every try fails, listener_ stays null,
    // listening() is false and no thread starts.
    for (int attempt = 0; attempt < 20 && !listener_; ++attempt) {
      port_ = FindFreeTcpPort();
      try {
        listener_ = std::make_unique<TCPServerSocket>(static_cast<unsigned short>(port_), 3);
      } catch (const SocketException&) {
      }
    }
    // The thread starts only once listener_ is set, because run() calls accept() on it without a
    // check.
    if (listener_) thread_ = std::thread([this] { run(); });
  }

  ~ScriptedServer() {
    // Set before the shutdown so that run() and serve() see it on their next check; serve() polls
    // in 50 ms steps, so it notices within about that long.
    stop_ = true;
    // Wakes the accept() that run() waits in; it then throws and returns.
    if (listener_) ::shutdown(listener_->descriptor(), SHUT_RDWR);
    // Joined before the members go away, because the thread still uses listener_, mutex_ and the
    // script.
    if (thread_.joinable()) thread_.join();
  }

  bool listening() const { return listener_ != nullptr; }
  std::string port() const { return std::to_string(port_); }

  std::vector<std::string> requests() const {
    // The serving thread appends while a test may read, so a copy is taken under the lock.
    std::lock_guard<std::mutex> hold(mutex_);
    return requests_;
  }
  int connections() const { return connections_; }
  bool sawEarlyRequest() const { return early_; }

 private:
  // Connections are served strictly one after another: a second connection waits in the listen
  // queue until serve() returns for the first.
  void run() {
    while (!stop_) {
      std::unique_ptr<TCPSocket> connection;
      try {
        connection = listener_->accept();
      } catch (const SocketException&) {
        return;  // stopped
      }
      // Counted before serving, so a connection the client drops at once still counts.
      ++connections_;
      serve(connection.get());
    }
  }

  void serve(TCPSocket* connection) {
    // One recv takes at most 64 KiB, so a longer request would be recorded as several requests.
    char buffer[65536];
    while (!stop_) {
      pollfd wanted{connection->descriptor(), POLLIN, 0};
      // A timeout or poll error just loops, so stop_ is rechecked every 50 ms even on an idle
      // connection.
      if (::poll(&wanted, 1, 50) <= 0) continue;
      // Sleeping after data is ready but before recv lets any further bytes the client sends
      // meanwhile land in the same receive. For example, with 50 ms, a client that sends its next
      // request without waiting shows up as one merged entry in requests().
      if (readDelayMs_ > 0) std::this_thread::sleep_for(milliseconds(readDelayMs_));
      std::size_t got = 0;
      try {
        got = connection->recv(buffer, sizeof(buffer));
      } catch (const SocketException&) {
        return;
      }
      // Zero bytes means the peer closed; the loop in run() then accepts the next connection.
      if (got == 0) return;
      Step step;
      {
        std::lock_guard<std::mutex> hold(mutex_);
        requests_.emplace_back(buffer, got);
        // Every receive is recorded, even one with no step left; continue leaves the locked block,
        // so the lock is released and no reply is sent.
        if (script_.empty()) continue;
        step = script_.front();
        script_.pop_front();
      }
      for (const std::string& chunk : step.chunks) {
        // Before each chunk the server waits up to delayMs. If request bytes come in during the
        // wait, the wait ends early and early_ is set; the peeked bytes are not consumed, so the
        // next loop turn records them.
        if (step.delayMs > 0 && requestArrivesWithin(connection, step.delayMs)) early_ = true;
        try {
          connection->sendAll(chunk.data(), chunk.size());
        } catch (const SocketException&) {
          return;
        }
      }
      // Returning drops this connection; run() discards the socket and accepts the next one, which
      // is how a reply followed by a close is scripted.
      if (step.close) return;
    }
  }

  // True when request bytes (not just a close) arrive within `ms`.
  static bool requestArrivesWithin(TCPSocket* connection, int ms) {
    pollfd wanted{connection->descriptor(), POLLIN, 0};
    // poll also reports readable when the peer has only closed, so a one-byte peek tells data
    // (more than 0) from a close (0). MSG_DONTWAIT keeps the peek from ever blocking.
    if (::poll(&wanted, 1, ms) <= 0) return false;
    char peek;
    return ::recv(connection->descriptor(), &peek, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
  }

  // Milliseconds slept before each recv; 0 reads at once.
  const int readDelayMs_;
  std::unique_ptr<TCPServerSocket> listener_;
  // Stays -1 until a port is picked in the constructor.
  int port_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  // Atomic because the serving thread sets it and the test thread reads it.
  std::atomic<bool> early_{false};
  // Mutable so that the const requests() can lock it; it guards script_ and requests_.
  mutable std::mutex mutex_;
  std::deque<Step> script_;
  std::vector<std::string> requests_;
};

ProcessResult run_tool(const std::vector<std::string>& args,
                       const ProcessOptions& options = ProcessOptions()) {
  // Each run is bounded at 20 s, well above any -t the tests pass.
  return RunProcess(NORVALEN_POS_BIN, args, seconds(20), options);
}

std::vector<std::string> with_port(const ScriptedServer& server, std::vector<std::string> rest) {
  // Host and port come first; the caller's options and requests follow in their order.
  std::vector<std::string> args = {"-H", "127.0.0.1", "-p", server.port()};
  args.insert(args.end(), rest.begin(), rest.end());
  return args;
}

std::vector<std::string> numbered_lines(int count) {
  std::vector<std::string> lines;
  // numbered_lines(2) gives {"reply":1}\n and {"reply":2}\n, so each line is distinct and the
  // output shows which ones arrived.
  for (int i = 1; i <= count; ++i) lines.push_back("{\"reply\":" + std::to_string(i) + "}\n");
  return lines;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += line;
  return all;
}

// A request block of `count` unknown words.
std::string many_words(unsigned count) {
  std::string block;
  // No comma before the first member; many_words(2) is {"TVL":{"w0":{},"w1":{}}}.
  for (unsigned i = 0; i < count; ++i) block += (i ? ",\"w" : "\"w") + std::to_string(i) + "\":{}";
  return "{\"TVL\":{" + block + "}}";
}

// For each request the server sends exactly as many lines as the daemon
// would, slowly; the tool must print them all and then finish at once. A
// tool that waits for fewer ends before the last lines; one that waits for
// more runs into its one-second time-out.
TEST(PosTool, WaitsForOneReplyPerCommandBeforeEnd) {
  // replies is how many lines the server sends; holdsEnd makes the server close the connection
  // after them, as after an End.
  struct Case {
    const char* name;
    std::vector<std::string> rootOption;
    std::string request;
    int replies;
    bool holdsEnd;
  };
  const Case cases[] = {
      {"not JSON", {}, "hello", 1, false},
      {"not an object", {}, "[1,2]", 1, false},
      {"root missing", {}, R"({"XYZ":{"Connect":{}}})", 1, false},
      {"root not an object", {}, R"({"TVL":"Connect"})", 1, false},
      {"empty block", {}, R"({"TVL":{}})", 0, false},
      {"null block", {}, R"({"TVL":null})", 1, false},
      // Deeper than any JSON reader follows: a request the daemon cannot read.
      {"nested too deep", {}, std::string(5000, '['), 1, false},
      {"nested too deep inside the block", {},
       R"({"TVL":{"Connect":)" + std::string(3000, '[') + std::string(3000, ']') + "}}", 1, false},
      {"two commands", {}, R"({"TVL":{"Connect":{},"CardInfo":{"Card":"1"}}})", 2, false},
      {"unknown words answered too", {}, R"({"TVL":{"":{},"Zed":{},"end":{}}})", 3, false},
      {"comment and trailing text", {}, "{\"TVL\":{/*x*/\"Connect\":{}}} {\"TVL\":{}}", 1, false},
      {"only End", {}, R"({"TVL":{"End":{}}})", 0, true},
      {"members after End not taken", {}, R"({"TVL":{"PayBonus":{},"End":{},"Connect":{}}})", 1,
       true},
      {"other root", {"-r", "POS"}, R"({"POS":{"Commit":{},"Undo":{}}})", 2, false},
      {"default root absent under other root", {"-r", "POS"}, R"({"TVL":{"Commit":{}}})", 1,
       false},
      {"no root", {"-r", ""}, R"({"Undo":{},"End":{},"Connect":{},"CardInfo":{}})", 2, true},
      {"more commands than the daemon takes", {}, many_words(kMaxMembers + 1), 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> lines = numbered_lines(c.replies);
    // One step: each reply line follows a 150 ms pause. With 3 replies the last line comes about
    // 450 ms after the request, inside the tool's limit of one second.
    ScriptedServer server({Step{lines, 150, c.holdsEnd}});
    ASSERT_TRUE(server.listening());
    std::vector<std::string> args = {"-t", "1"};
    args.insert(args.end(), c.rootOption.begin(), c.rootOption.end());
    // The request is the tool's only positional argument, after any -r option.
    args.push_back(c.request);

    const ProcessResult result = run_tool(with_port(server, args));
    EXPECT_EQ(result.status, ExitStatus::Exited(0)) << result.err;
    EXPECT_EQ(result.out, joined(lines));
    // The request must arrive byte for byte as one receive, unaltered by the tool.
    EXPECT_EQ(server.requests(), std::vector<std::string>{c.request});
  }
}

TEST(PosTool, SendsNextRequestOnlyAfterAllRepliesAndPrintsBytesAsReceived) {
  const std::string first = R"({"TVL":{"CardInfo":{},"Connect":{}}})";
  const std::string second = R"({"TVL":{"Connect":{}}})";
  // Lines cut across and joined within chunks, with pauses between chunks
  // during which an impatient tool would already send its next request.
  ScriptedServer server({
      Step{{"{\"TVL\":{\"Card", "Info\":{\"err\":\"0\",\"x\":\"\xD0\x94\"}}}\n{\"TVL\":", "{}}\n"},
           300, false},
      Step{{"{\"TVL\":{\"Connect\":{\"err\":\"0\"}}}\n"}, 0, false},
  });
  ASSERT_TRUE(server.listening());
  const ProcessResult result = run_tool(with_port(server, {"-t", "5", first, second}));
  EXPECT_EQ(result.status, ExitStatus::Exited(0)) << result.err;
  // The exact bytes come back, the non-ASCII ones unchanged, with no line doubled or lost at a
  // chunk edge.
  EXPECT_EQ(result.out,
            "{\"TVL\":{\"CardInfo\":{\"err\":\"0\",\"x\":\"\xD0\x94\"}}}\n"
            "{\"TVL\":{}}\n"
            "{\"TVL\":{\"Connect\":{\"err\":\"0\"}}}\n");
  // No request arrived during a pause, so the second request waited for both reply lines of the
  // first.
  EXPECT_FALSE(server.sawEarlyRequest());
  EXPECT_EQ(server.requests(), (std::vector<std::string>{first, second}));
  // Both requests share one connection, since neither holds End.
  EXPECT_EQ(server.connections(), 1);
}

TEST(PosTool, RequestWithoutReplyIsReadAloneBeforeTheNext) {
  const std::string silent = R"({"TVL":{}})";
  const std::string next = R"({"TVL":{"Connect":{}}})";
  // The first step is empty, so the empty-block request gets no reply. The 50 ms read delay would
  // merge a second request sent right away into the same receive, and requests() would then hold
  // one string instead of two.
  ScriptedServer server({Step{}, Step{{"{}\n"}, 0, false}}, 50);
  ASSERT_TRUE(server.listening());
  const ProcessResult result = run_tool(with_port(server, {"-t", "2", silent, next}));
  EXPECT_EQ(result.status, ExitStatus::Exited(0)) << result.err;
  EXPECT_EQ(server.requests(), (std::vector<std::string>{silent, next}));
}

TEST(PosTool, RequestAfterEndGoesOverNewConnection) {
  const std::string end = R"({"TVL":{"Connect":{},"End":{}}})";
  const std::string next = R"({"TVL":{"Connect":{}}})";
  // The first reply is followed by a close, as the daemon does after End; the second request must
  // therefore open a new connection.
  ScriptedServer server({Step{{"{\"a\":1}\n"}, 0, true}, Step{{"{\"b\":2}\n"}, 0, false}});
  ASSERT_TRUE(server.listening());
  const ProcessResult result = run_tool(with_port(server, {"-t", "2", end, next}));
  EXPECT_EQ(result.status, ExitStatus::Exited(0)) << result.err;
  EXPECT_EQ(result.out, "{\"a\":1}\n{\"b\":2}\n");
  EXPECT_EQ(server.connections(), 2);
}

TEST(PosTool, ConnectionClosedBeforeAllRepliesExits4) {
  // Three commands expect three lines, but the server sends one whole line and part of a second,
  // then closes.
  ScriptedServer server({Step{{"{\"a\":1}\n", "{\"partial\""}, 0, true}});
  ASSERT_TRUE(server.listening());
  const ProcessResult result =
      run_tool(with_port(server, {"-t", "5", R"({"TVL":{"Connect":{},"CardInfo":{},"Undo":{}}})"}));
  EXPECT_EQ(result.status, ExitStatus::Exited(4));
  // The partial bytes are still printed, followed by a line end.
  EXPECT_EQ(result.out, "{\"a\":1}\n{\"partial\"\n");
  EXPECT_NE(result.err.find("closed the connection"), std::string::npos) << result.err;
}

TEST(PosTool, NoReplyInTimeExits3) {
  // An empty script leaves every request unanswered.
  ScriptedServer server({});
  ASSERT_TRUE(server.listening());
  const auto started = std::chrono::steady_clock::now();
  const ProcessResult result = run_tool(with_port(server, {"-t", "0.5", R"({"TVL":{"Connect":{}}})"}));
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(result.status, ExitStatus::Exited(3));
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("no reply within 0.5 s"), std::string::npos) << result.err;
  // Ending well under 5 s shows that the tool's own 0.5 s limit ended the run, not the harness's
  // 20 s.
  EXPECT_LT(took, seconds(5));
}

TEST(PosTool, NothingListeningExits2WithOneLine) {
  // A port picked as free but never bound, so the connection is refused.
  const int port = FindFreeTcpPort();
  ASSERT_GT(port, 0);
  const ProcessResult result =
      run_tool({"-H", "127.0.0.1", "-p", std::to_string(port), R"({"TVL":{"Connect":{}}})"});
  EXPECT_EQ(result.status, ExitStatus::Exited(2));
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("cannot connect to 127.0.0.1:" + std::to_string(port)),
            std::string::npos)
      << result.err;
  // The failure is reported as exactly one line on standard error.
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
}

TEST(PosTool, ReadsRequestsFromStandardInputAndFile) {
  const std::string first = R"({"TVL":{"Connect":{}}})";
  const std::string second = R"({"TVL":{"CardInfo":{}}})";
  // Blank lines, a line of spaces and a CRLF ending are mixed in; only the two requests may reach
  // the server, without the carriage return.
  const std::string text = first + "\n\n   \n" + second + "\r\n\n";
  TempDir dir;
  const std::string file = dir.writeFile("requests.txt", text);
  ASSERT_FALSE(file.empty());

  struct Case {
    const char* name;
    std::vector<std::string> args;
    ProcessOptions options;
  };
  ProcessOptions fromStdin;
  fromStdin.stdinText = text;
  ProcessOptions dashStdin = fromStdin;
  const Case cases[] = {
      {"standard input", {}, fromStdin},
      {"-f -", {"-f", "-"}, dashStdin},
      {"-f file", {"-f", file}, ProcessOptions()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server({Step{{"{\"one\":1}\n"}, 0, false}, Step{{"{\"two\":2}\n"}, 0, false}});
    ASSERT_TRUE(server.listening());
    const ProcessResult result = run_tool(with_port(server, c.args), c.options);
    EXPECT_EQ(result.status, ExitStatus::Exited(0)) << result.err;
    EXPECT_EQ(result.out, "{\"one\":1}\n{\"two\":2}\n");
    EXPECT_EQ(server.requests(), (std::vector<std::string>{first, second}));
  }
}

TEST(PosTool, TypedRequestGoesOutBeforeInputEnds) {
  ScriptedServer server({Step{{"{\"one\":1}\n"}, 0, false}, Step{{"{\"two\":2}\n"}, 0, false}});
  ASSERT_TRUE(server.listening());
  ProcessOptions options;
  options.stdinPipe = true;
  Process tool;
  // stdinPipe keeps standard input open, so the test can type requests one at a time.
  ASSERT_TRUE(tool.start(NORVALEN_POS_BIN, with_port(server, {"-t", "5"}), options)) << tool.error();

  ASSERT_TRUE(tool.writeStdin("{\"TVL\":{\"Connect\":{}}}\n"));
  EXPECT_TRUE(tool.waitForStdout("{\"one\":1}\n", seconds(5))) << tool.stderrText();
  // The first reply came back while input was still open, so the tool sends each line as it reads
  // it instead of waiting for the end of input.
  EXPECT_TRUE(tool.running());
  ASSERT_TRUE(tool.writeStdin("{\"TVL\":{\"Connect\":{}}}\n"));
  tool.closeStdin();
  EXPECT_EQ(tool.wait(seconds(10)), ExitStatus::Exited(0)) << tool.stderrText();
  EXPECT_EQ(tool.stdoutText(), "{\"one\":1}\n{\"two\":2}\n");
}

TEST(PosTool, StopsBySignalWhileWaiting) {
  ScriptedServer server({});
  ASSERT_TRUE(server.listening());
  Process tool;
  ASSERT_TRUE(tool.start(NORVALEN_POS_BIN, with_port(server, {"-t", "60", R"({"TVL":{"Connect":{}}})"})))
      << tool.error();
  // No status within 300 ms: the tool is still waiting on the silent server, whose -t is 60 s.
  EXPECT_FALSE(tool.wait(milliseconds(300)).has_value());
  ASSERT_TRUE(tool.kill(SIGTERM));
  EXPECT_EQ(tool.wait(seconds(5)), ExitStatus::Signalled(SIGTERM));
  EXPECT_FALSE(tool.kill(SIGTERM));  // reaped: its pid is no longer ours
}

TEST(PosTool, HelpAndUsageErrors) {
  const ProcessResult help = run_tool({"-h"});
  EXPECT_EQ(help.status, ExitStatus::Exited(0));
  // rfind at position 0 tests that the help starts with the usage line.
  EXPECT_EQ(help.out.rfind("Usage: norvalen-pos ", 0), 0u) << help.out;

  const std::vector<std::vector<std::string>> wrong = {
      {"-p", "0", "x"},       {"-p", "65536", "x"}, {"-p", "12ab", "x"}, {"-t", "0", "x"},
      {"-t", "-1", "x"},      {"-t", "abc", "x"},   {"-q"},
      {"-f", "/nonexistent/requests.txt"},          {"-f", "-", "x"},
  };
  for (const std::vector<std::string>& args : wrong) {
    // For the one-element {"-q"}, 1 % 1 is 0, so the label is "-q -q" instead of an index out of
    // range.
    SCOPED_TRACE(args.front() + " " + args[1 % args.size()]);
    const ProcessResult result = run_tool(args);
    EXPECT_EQ(result.status, ExitStatus::Exited(1)) << result.err;
    EXPECT_FALSE(result.err.empty());
  }
}

// The manual page renders without a warning and documents every option that
// the help text offers, and every exit status.
TEST(PosTool, ManPageCoversEveryOptionAndExitStatus) {
  const std::string page = std::string(NORVALEN_SOURCE_DIR) + "/packaging/norvalen-pos.1.in";
  // groff with -ww turns on all warnings and -z drops the output, so any warning shows up as text
  // on standard error.
  const ProcessResult groff = RunProcess("/usr/bin/env", {"groff", "-man", "-ww", "-z", page},
                                         seconds(30));
  EXPECT_EQ(groff.status, ExitStatus::Exited(0)) << "groff-base installed? " << groff.err;
  EXPECT_EQ(groff.err, "");
  const ProcessResult man =
      RunProcess("/usr/bin/env",
                 {"MANWIDTH=80", "MANPAGER=cat", "man", "--warnings", "-l", page}, seconds(30));
  ASSERT_EQ(man.status, ExitStatus::Exited(0)) << "man-db installed? " << man.err;
  EXPECT_EQ(man.err, "");

  // A section runs from its title to the next line at the left margin.
  auto section = [&man](const std::string& title) {
    const std::size_t from = man.out.find("\n" + title + "\n");
    if (from == std::string::npos) return std::string();
    // Skips the leading newline, the title and its newline, so next points at the first line of
    // the body.
    std::size_t next = from + title.size() + 2;
    while (next < man.out.size() && (man.out[next] == ' ' || man.out[next] == '\n')) {
      const std::size_t eol = man.out.find('\n', next);
      next = eol == std::string::npos ? man.out.size() : eol + 1;
    }
    return man.out.substr(from, next - from);
  };
  const std::string options = section("OPTIONS");
  const std::string exits = section("EXIT STATUS");
  ASSERT_FALSE(options.empty()) << man.out;
  ASSERT_FALSE(exits.empty()) << man.out;

  const ProcessResult help = run_tool({"-h"});
  // Options in the help text sit at the start of a line after two spaces, as one or two dashes,
  // letters and then a space.
  const std::regex optionInHelp("\n  (--?[A-Za-z]+) ");
  int offered = 0;
  for (auto it = std::sregex_iterator(help.out.begin(), help.out.end(), optionInHelp);
       it != std::sregex_iterator(); ++it, ++offered) {
    const std::string option = (*it)[1];
    // In the rendered page an option's entry starts a line indented by seven spaces.
    EXPECT_NE(options.find("\n       " + option), std::string::npos)
        << option << " is not described in OPTIONS:\n" << options;
  }
  EXPECT_EQ(offered, 8) << help.out;  // -H -p -f -t -r -j -h --check
  for (const char* status : {"0", "1", "2", "3", "4", "WARNING", "CRITICAL", "UNKNOWN"}) {
    // Each status must appear after a space somewhere in the EXIT STATUS section.
    EXPECT_NE(exits.find(std::string(" ") + status), std::string::npos) << status << exits;
  }
}

TEST(ProcessHarness, ReportsProgramThatCannotRun) {
  Process missing;
  EXPECT_FALSE(missing.start("/nonexistent/program", {}));
  // The error text must carry the system's reason for the failed start.
  EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos)
      << missing.error();
}

}  // namespace

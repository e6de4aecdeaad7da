// norvalen-pos: talks to the daemon as the POS program does, for support
// staff. Sends each request, prints the reply lines as they arrive and waits
// for all replies of a request before sending the next one. With --check it
// is a health check for monitoring agents instead (see health_check.h).
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "check_verdict.h"
#include "command_line.h"
#include "health_check.h"
#include "pos_link.h"
#include "reply_count.h"
#include "request_source.h"

namespace {

enum ExitStatusCode {
  kExitDone = 0,
  kExitUsage = 1,
  kExitNoConnection = 2,
  kExitTimedOut = 3,
  kExitClosedEarly = 4,
};

constexpr char kProgram[] = "norvalen-pos";
// The daemon refuses a request longer than this many bytes.
constexpr std::size_t kDaemonReceiveBuffer = 524288;
// A request that gets no reply is given this long to be read on its own
// before the next one follows, so that a peer that takes one receive as one
// request (a simple test server, say) does not merge the two.
constexpr std::chrono::milliseconds kSettleAfterSilentRequest(200);

void complain(const std::string& text) { std::cerr << kProgram << ": " << text << "\n"; }

std::string seconds_text(int milliseconds) {
  char text[32];
  std::snprintf(text, sizeof(text), "%g", milliseconds / 1000.0);
  return text;
}

void print_reply(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Sends every request of `source` and prints the replies; the exit status.
int converse(const Options& options, RequestSource* source) {
  PosLink link;
  std::string request;
  std::string error;
  // Connecting before the first request is read tells at once whether the
  // daemon is there, also to someone about to type requests.
  if (link.open(options.host, options.port, options.timeoutMs, &error) != 0) {
    complain(error);
    return kExitNoConnection;
  }
  while (source->next(&request)) {
    if (!link.isOpen() && link.open(options.host, options.port, options.timeoutMs, &error) != 0) {
      complain(error);
      return kExitNoConnection;
    }
    if (request.size() > kDaemonReceiveBuffer) {
      complain("warning: request of " + std::to_string(request.size()) +
               " bytes is longer than the daemon accepts");
    }
    const ReplyExpectation expected = ExpectReplies(request, options.root);
    if (!link.send(request, &error)) {
      complain("cannot send the request: " + error);
      return kExitClosedEarly;
    }
    for (int received = 0; received < expected.replies; ++received) {
      std::string line;
      const PosLink::ReadResult result = link.readLine(options.timeoutMs, &line);
      if (result == PosLink::kLine) {
        print_reply(line);
        continue;
      }
      if (result == PosLink::kTimedOut) {
        complain("no reply within " + seconds_text(options.timeoutMs) + " s (" +
                 std::to_string(received) + " of " + std::to_string(expected.replies) +
                 " replies received)");
        return kExitTimedOut;
      }
      if (!line.empty()) print_reply(line);
      if (expected.holdsEnd) break;
      complain("the daemon closed the connection after " + std::to_string(received) + " of " +
               std::to_string(expected.replies) + " replies");
      return kExitClosedEarly;
    }
    if (expected.holdsEnd) {
      link.close();
    } else if (expected.replies == 0) {
      std::this_thread::sleep_for(kSettleAfterSilentRequest);
    }
  }
  return kExitDone;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  UsageProblem problem;
  switch (ReadCommandLine(argc, argv, &options, &problem)) {
    case kParsedHelp:
      std::cout << kUsageText;
      return kExitDone;
    case kParsedWrong:
      if (options.check) {
        CheckVerdict verdict;
        verdict.state = kCheckUnknown;
        verdict.text = "неверный вызов: " + problem.russian() + "; справка: norvalen-pos -h";
        std::cout << StatusLine(verdict) << std::flush;
        return verdict.state;
      }
      complain(problem.english());
      if (problem.showsUsage()) std::cerr << kUsageText;
      return kExitUsage;
    case kParsedRun:
      break;
  }
  if (options.check) {
    const CheckVerdict verdict =
        RunHealthCheck(CheckTarget{options.host, options.port, options.timeoutMs, options.root,
                                   options.healthFile});
    std::cout << StatusLine(verdict) << std::flush;
    return verdict.state;
  }

  std::ifstream file;
  std::unique_ptr<RequestSource> source;
  if (!options.requests.empty()) {
    source = std::make_unique<RequestSource>(options.requests);
  } else if (!options.file.empty() && options.file != "-") {
    file.open(options.file, std::ios::binary);
    if (!file) {
      complain("cannot read " + options.file);
      return kExitUsage;
    }
    source = std::make_unique<RequestSource>(&file);
  } else {
    source = std::make_unique<RequestSource>(&std::cin);
  }
  return converse(options, source.get());
}

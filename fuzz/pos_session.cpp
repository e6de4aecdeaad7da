// The POS side of the daemon: bytes of one connection through the request
// framer, and every request through processRequest, as a session does.
//
// The centre answers from memory (centre_standin.h: wsctx_transfer linked
// in place of the libcurl one), with tavrel-sim's default answers and, now
// and then, a refusal, an answer that cannot be read, or a failed transfer;
// the outcomes follow a sequence seeded from the input. A request goes the
// whole way a real one goes: the envelope, the command's request block read
// and checked, the body built, the money operations journalled, the context's
// attempt budget, the answer read by its family, the reply's half of the
// journal row. No socket is opened, which is what lets the target run
// thousands of inputs a second. The runner has one attempt ("RetryCount" 1),
// so an unreadable answer is not repeated after the runner's one-second
// pause, and no kept connection ("KeepAlive" off: the stand-in has no use
// for libcurl's handle). The start checks that the stand-in answered the
// runner's connection check at start, so a build that took the libcurl
// transfer instead fails at once.
//
// One runner serves the whole process, on a journal in a temporary
// directory (/dev/shm when there is one, removed at exit); between inputs
// it is brought back to the state a start leaves it in (resetRunner), so
// that an input found here gives the same run when it is replayed alone and
// the journal cannot grow from one input to the next. A runner of its own
// for every input would have cost twenty times the input's own work, most
// of it in checking the journal at open.
//
// The bytes are fed three ways: whole, in two receives split at a point
// taken from the input, and in small receives whose size comes from the
// input. The requests of the whole feed are run; those of the other feeds
// are run too when the framer cut them differently. After the last receive
// the quiet time is taken to have passed (flush). Checked for every feed:
// no request text is longer than the framer's cap, the framer holds no more
// than its cap, every reply is one line of valid, compact JSON (an object,
// valid UTF-8) that ends with "\n", and a request gets one reply for each
// of its commands before End (none for an empty block) or one envelope
// error.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include <json/json.h>

#include "base/reply_codes.h"
#include "centre_standin.h"
#include "runner/runner.h"
#include "service/request_framer.h"
#include "service/session.h"
#include "storage/sqlite_handles.h"
#include "util/json_value.h"

namespace {

std::string g_dir;

void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "pos_session: %s: [%s]\n", what, detail.c_str());
  std::abort();
}

bool validUtf8(const std::string& s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t len;
    unsigned min;
    if (c < 0x80) { ++i; continue; }
    if (c >= 0xC2 && c <= 0xDF) { len = 2; min = 0x80; }
    else if (c >= 0xE0 && c <= 0xEF) { len = 3; min = 0x800; }
    else if (c >= 0xF0 && c <= 0xF4) { len = 4; min = 0x10000; }
    else return false;
    if (i + len > n) return false;
    unsigned cp = c & (0xFF >> (len + 1));
    for (std::size_t k = 1; k < len; ++k) {
      const unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

void checkReply(const std::string& line) {
  // Most replies are the same few texts over and over: each distinct text
  // is checked once (parsing every reply cost a seventh of each run). The
  // memory of them is bounded.
  static std::unordered_set<std::string> checked;
  if (checked.count(line) != 0) return;
  if (checked.size() >= 4096) checked.clear();
  checked.insert(line);
  if (line.empty() || line.back() != '\n') fail("reply does not end with a line feed", line);
  const std::string body = line.substr(0, line.size() - 1);
  if (body.find('\n') != std::string::npos || body.find('\r') != std::string::npos) {
    fail("reply is more than one line", line);
  }
  if (!validUtf8(body)) fail("reply is not valid UTF-8", line);
  // Made once: building a reader cost more than reading a reply.
  static const std::unique_ptr<Json::CharReader> reader = [] {
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    return std::unique_ptr<Json::CharReader>(builder.newCharReader());
  }();
  Json::Value value;
  std::string errors;
  if (!reader->parse(body.data(), body.data() + body.size(), &value, &errors)) {
    fail("reply is not valid JSON", line + " " + errors);
  }
  if (!value.isObject()) fail("reply is not an object", line);
}

void checkItems(const RequestFramer& framer, const std::vector<RequestFramer::Item>& items) {
  if (framer.pending() > RequestFramer::kMaxRequest) fail("framer holds more than its cap", "");
  for (const RequestFramer::Item& item : items) {
    if (item.text.size() > RequestFramer::kMaxRequest) fail("request text longer than the cap", "");
    if (item.oversized && !item.text.empty()) fail("oversized item carries text", "");
  }
}

using Items = std::vector<RequestFramer::Item>;

// Feeds data in receives ending at the given offsets, then flushes.
Items frame(const uint8_t* data, size_t size, const std::vector<size_t>& cuts) {
  RequestFramer framer;
  Items items;
  size_t at = 0;
  for (size_t cut : cuts) {
    if (cut <= at || cut > size) continue;
    framer.feed(reinterpret_cast<const char*>(data) + at, cut - at, &items);
    checkItems(framer, items);
    at = cut;
  }
  if (at < size) {
    framer.feed(reinterpret_cast<const char*>(data) + at, size - at, &items);
    checkItems(framer, items);
  }
  if (framer.waiting()) framer.flush(&items);
  checkItems(framer, items);
  if (framer.waiting() || framer.pending() != 0) fail("framer still open after flush", "");
  return items;
}

bool sameItems(const Items& a, const Items& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].oversized != b[i].oversized || a[i].unfinished != b[i].unfinished ||
        a[i].text != b[i].text) {
      return false;
    }
  }
  return true;
}

const size_t kEnvelopeError = static_cast<size_t>(-1);

// How many reply lines a request earns: one per command of its block, in
// byte order of the names, up to End (which is not answered); one envelope
// error for anything that is not such a block (kEnvelopeError).
size_t commandsAnswered(const std::string& text) {
  Json::Value request;
  if (!JsonParse(text, request) || !request.isObject() || !request.isMember("TVL")) {
    return kEnvelopeError;
  }
  const Json::Value& block = request["TVL"];
  if (!block.isObject() || block.size() > kMaxMembers) return kEnvelopeError;
  size_t count = 0;
  for (const std::string& name : block.getMemberNames()) {
    if (name == "End") break;
    ++count;
  }
  return count;
}

// As the session answers: the format error for an oversized or unfinished
// item, processRequest for the others, and nothing after End.
void serve(tavrelRunner& runner, const Items& items) {
  size_t replies = 0;
  ReplySender send = [&replies](const std::string& line) {
    checkReply(line);
    ++replies;
  };
  for (const RequestFramer::Item& item : items) {
    if (item.oversized || item.unfinished) {
      send(JsonOut(errorReply(RC_BAD_REQUEST, kBadRequestText), false));
      continue;
    }
    const size_t before = replies;
    const bool end = processRequest(runner, item.text, 1, send);
    const size_t sent = replies - before;
    const size_t commands = commandsAnswered(item.text);
    if (commands == kEnvelopeError ? sent != 1 : sent != commands) {
      fail("replies do not match the commands", item.text + " replies " + std::to_string(sent));
    }
    if (end) break;
  }
}

// FNV-1a of the input: the stand-in's outcomes are the input's own.
uint64_t inputSeed(const uint8_t* data, size_t size) {
  uint64_t hash = 14695981039346656037ull;
  for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 1099511628211ull;
  return hash;
}

std::string journalPath() { return g_dir + "/tavrel.db3"; }

// The journal with its SQLite companions and the pending payment's file.
void removeJournal() {
  const std::string journal = journalPath();
  for (const char* suffix : {"", "-journal", "-wal", "-shm", ".pending", ".pending.new"}) {
    unlink((journal + suffix).c_str());
  }
}

// The runner as the daemon starts it, on the journal of journalPath(), with
// the stand-in as its centre; one for the whole process.
std::unique_ptr<tavrelRunner> g_runner;
// A connection of the target's own to the same journal, which empties it
// between inputs.
storage::Connection g_eraser;

void startRunner() {
  g_runner.reset(new tavrelRunner);
  g_runner->set_dbfile(journalPath().c_str());
  g_runner->initFramework();
  Json::Value conf(Json::objectValue);
  conf["ConnectionString"] = "http://127.0.0.1:1/";
  conf["RetryCount"] = 1;
  conf["ConnectTimeout"] = 1;
  conf["SendRecvTimeout"] = 1;
  conf["KeepAlive"] = false;
  standinBegin(1);
  standinAnswerAll(true);
  g_runner->InitTavrelCRM(conf);
  standinAnswerAll(false);
  if (standinCalls() == 0) fail("the centre stand-in did not answer the connection check", "");
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(journalPath().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  g_eraser.reset(db);
  if (rc != SQLITE_OK) fail("cannot open the journal", journalPath());
}

bool journalHasRows() {
  static storage::Statement query;
  if (!query.prepared() &&
      query.prepare(g_eraser.get(), "SELECT EXISTS (SELECT 1 FROM ALL_OPERATIONS) OR "
                                    "EXISTS (SELECT 1 FROM OFFLINE)") != SQLITE_OK) {
    fail("cannot read the journal", sqlite3_errmsg(g_eraser.get()));
  }
  const storage::StatementReset done(&query);
  if (query.step() != SQLITE_ROW) fail("cannot read the journal", sqlite3_errmsg(g_eraser.get()));
  return query.columnInt(0) != 0;
}

void stopRunner() {
  if (g_runner) g_runner->endTavrelCRM();
  g_runner.reset();
  g_eraser.reset();
  removeJournal();
  rmdir(g_dir.c_str());
}

// Brings the runner back to the state a start leaves it in, so that an
// input runs as it would on a runner of its own, and so does its replay:
// no card record, no kept request or last command, an empty journal, and
// the link as an answered connection check leaves it. The pending
// payment's file stays as the runner last wrote it: only a start reads it,
// and the runner's record of what it holds must stay true.
void resetRunner() {
  tavrelRunner& runner = *g_runner;
  if (runner.hasKeptReplies()) fail("a reply was left unwritten in the journal", "");
  runner.clearInfo();
  runner.clearConnInfo();
  runner.clearCardInfo();
  runner.clearPaymentInfo();
  runner.clearRtrnInfo();
  runner.clearCommitInfo();
  runner.clearUndoInfo();
  runner.setLastCommand(CMD_UNKNOWN);
  if (journalHasRows()) {
    char* error = nullptr;
    const int rc = sqlite3_exec(g_eraser.get(), "DELETE FROM ALL_OPERATIONS; DELETE FROM OFFLINE;",
                                nullptr, nullptr, &error);
    const storage::SqliteText owned(error);
    if (rc != SQLITE_OK) fail("cannot empty the journal", owned ? owned.get() : "");
  }
  // The link as an answered connection check leaves it; checked again only
  // when an input left it otherwise. Of the link's state only its status
  // decides anything in an operation (a row's offline mark); the online
  // flag is set afresh by every operation.
  if (runner.NetStatus()) return;
  standinAnswerAll(true);
  Json::Value reply;
  const int checked = runner.runConnInfo(Json::Value(Json::objectValue), reply);
  standinAnswerAll(false);
  if (checked != RC_OK) fail("the connection check failed", JsonOut(reply, false));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::setlocale(LC_ALL, "C");
  std::setlocale(LC_CTYPE, "ru_RU.UTF-8");
  // The operation log goes to standard output: quiet unless asked for.
  if (std::getenv("NORVALEN_FUZZ_LOG") == nullptr) {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 0;
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp && *tmp ? tmp : "/tmp";
  if (!(tmp && *tmp) && access("/dev/shm", W_OK) == 0) base = "/dev/shm";
  std::string pattern = base + "/norvalen-fuzz-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  g_dir = buffer.data();
  std::atexit(stopRunner);
  startRunner();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Items whole = frame(data, size, {});
  const size_t split = size == 0 ? 0 : (data[0] | (static_cast<size_t>(data[size - 1]) << 8)) % size;
  const Items halves = frame(data, size, {split});
  std::vector<size_t> small;
  const size_t step = size == 0 ? 1 : data[size / 2] % 13 + 1;
  for (size_t at = step; at < size; at += step) small.push_back(at);
  const Items pieces = frame(data, size, small);

  resetRunner();
  standinBegin(inputSeed(data, size));
  serve(*g_runner, whole);
  if (!sameItems(halves, whole)) serve(*g_runner, halves);
  if (!sameItems(pieces, whole) && !sameItems(pieces, halves)) serve(*g_runner, pieces);
  return 0;
}

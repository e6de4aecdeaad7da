/*
 * Keeps the centre connection warm between POS commands and closes it after a long idle spell.
 * due() runs without the operation lock: it reads the link's sockets under mutex_, then waits or
 * picks a task. run() then carries out that task under the operation lock. commandBegins and
 * commandEnds keep an atomic count of commands and the time of the last one. run() checks that
 * count and its warm-up's stop test polls it, so a new command cancels the task.
 */
#include "runner/link_keeper.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "base/config.h"
#include "interface/ws_link.h"
#include "interface/ws_warmup.h"
#include "runner/runner.h"
#include "util/convert.h"

namespace {

void pause_ms(long long ms) {
  // poll with no descriptors works as a sleep, capped at 60 s; zero or negative waits return at
  // once.
  if (ms > 0) poll(nullptr, 0, static_cast<int>(std::min<long long>(ms, 60000)));
}

}  // namespace

int LinkKeeper::readSettings(const Json::Value& conf, Settings* settings, std::string* problem) {
  Settings read;
  // Values are read into a local copy, so *settings changes only when all three keys are usable.
  if (readStrictFlag("WarmUp", conf, read.on, &read.on, problem) != 0 ||
      readStrictSeconds("WarmUpInterval", conf, read.intervalSeconds, 1, 3600,
                        &read.intervalSeconds, problem) != 0 ||
      readStrictSeconds("WarmUpWindow", conf, read.windowSeconds, 1, 86400, &read.windowSeconds,
                        problem) != 0) {
    return 1;
  }
  *settings = read;
  return 0;
}

long long LinkKeeper::nowMs() {
  // Steady-clock milliseconds, so wall-clock changes do not move the window or the interval.
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void LinkKeeper::attach(WS_link* link, const std::string& url, const WS_post& post,
                        const Settings& settings) {
  std::lock_guard<std::mutex> guard(mutex_);
  link_ = link;
  url_ = url;
  post_ = post;
  settings_ = settings;
  lastCommandMs_ = nowMs();
  // A new attach clears the warm-up time and the released and failing marks left by an earlier
  // one.
  lastWarmUpMs_ = 0;
  released_ = false;
  failing_ = false;
}

void LinkKeeper::detach() {
  std::lock_guard<std::mutex> guard(mutex_);
  // Only the link is cleared; due() and active() check it before anything else.
  link_ = nullptr;
}

bool LinkKeeper::active() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return link_ != nullptr && settings_.on;
}

void LinkKeeper::commandBegins() {
  // The count goes up before the wake, so a warm-up woken by it sees commands_ above zero and
  // stops.
  ++commands_;
  lastCommandMs_ = nowMs();
  released_ = false;
  // A warm-up that begins after this sees the count before its first step.
  if (!warming_) return;
  std::lock_guard<std::mutex> guard(mutex_);
  if (link_ != nullptr) link_->wake();
}

void LinkKeeper::commandEnds() {
  // The time is set before the count drops, so the idle window counts from the command's end.
  lastCommandMs_ = nowMs();
  --commands_;
}

LinkKeeper::Task LinkKeeper::due(int waitMs) {
  std::vector<curl_socket_t> sockets;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (link_ == nullptr || !settings_.on) {
      pause_ms(waitMs);
      return kNothing;
    }
    // The sockets are copied so that the waits below run without the mutex.
    sockets = link_->sockets();
  }
  if (nowMs() - lastCommandMs_ > settings_.windowSeconds * 1000LL) {
    // The shop is closed, or the register idle: nothing is kept for it.
    if (released_ || commands_ > 0 || sockets.empty()) {
      pause_ms(waitMs);
      return kNothing;
    }
    return kRelease;
  }
  if (wslink_open(sockets, waitMs)) return kNothing;
  if (commands_ > 0) {
    // The command connects as it needs; its end shows the state anew.
    pause_ms(std::min(waitMs, 100));
    return kNothing;
  }
  // Example: last warm-up at 10 000 ms with a 5 s interval, now 12 000: the keeper waits min(3000,
  // waitMs).
  const long long wait = lastWarmUpMs_ + settings_.intervalSeconds * 1000LL - nowMs();
  if (wait > 0) {
    pause_ms(std::min<long long>(wait, waitMs));
    return kNothing;
  }
  return kWarm;
}

void LinkKeeper::run(Task task, const std::function<bool()>& stop) {
  WS_link* link;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    link = link_;
  }
  // A command may have begun between due() and run(); the keeper then leaves the link alone.
  if (link == nullptr || task == kNothing || commands_ > 0) return;
  if (task == kRelease) {
    link->drop();
    released_ = true;
    runner_log("Соединение с процессингом закрыто : команд POS не было " +
               n2str(settings_.windowSeconds) + " с");
    return;
  }
  // The time is stamped before the warm-up, so a failed one also counts against the interval.
  lastWarmUpMs_ = nowMs();
  std::string reason;
  // warming_ brackets the call so that commandBegins wakes the link only while a warm-up is under
  // way.
  warming_ = true;
  const CURLcode rc = wslink_warm(
      link, url_, post_, [this, &stop] { return commands_.load() > 0 || stop(); }, &reason);
  warming_ = false;
  if (rc == CURLE_OK) {
    if (failing_) runner_log("Прогрев соединения с процессингом снова удаётся");
    failing_ = false;
    return;
  }
  // A POS command came, or the daemon stops: the command connects itself.
  if (rc == CURLE_ABORTED_BY_CALLBACK) return;
  // Only the first of a run of failures is logged; the next success logs that warming works again.
  if (!failing_) {
    runner_log("Прогрев соединения с процессингом не удался : " + reason +
                   " (следующие неудачи прогрева не записываются)",
               true);
  }
  failing_ = true;
}

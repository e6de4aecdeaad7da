/*
 * Turns the daemon's published journal status into part of the check's verdict. ReadFreshHealth
 * polls the status file until it holds an examination at least as new as the check's start, or the
 * deadline passes. JudgeHealth maps a fresh status to a state and text, and Perfdata turns its
 * figures into performance data. Joined merges the result with the Connect verdict. A status that
 * is stale, missing or unreadable skips judging and becomes a verdict of its own.
 */
#include "journal_verdict.h"

#include <cerrno>
#include <cstdio>
#include <thread>

#include "service/paths.h"
#include "storage/journal_health.h"
#include "storage/json_file.h"

namespace {

using Clock = std::chrono::steady_clock;

// How often the status file is read again while the examination runs.
constexpr std::chrono::milliseconds kPollPause(50);
// The daemon's object is a few hundred bytes.
constexpr off_t kMaxHealthBytes = 64 * 1024;

enum class HealthRead { kFresh, kStale, kMissing, kUnreadable };

// Reads `path` until it holds an examination that began at or after
// `startedMs`, or `deadline` passes; *problem says why it is not fresh.
HealthRead ReadFreshHealth(const std::string& path, long long startedMs, Clock::time_point deadline,
                           storage::JournalHealth* health, std::string* problem) {
  for (;;) {
    Json::Value value;
    const int rc = storage::ReadJsonFile(path, kMaxHealthBytes, &value, problem);
    // A missing file is not yet a failure: the daemon may still be writing it, so polling goes on.
    const bool missing = rc == ENOENT;
    if (rc != 0 && !missing) return HealthRead::kUnreadable;
    // A file that reads but does not parse as a journal state fails at once, without retrying.
    if (rc == 0 && !storage::JournalHealthFromJson(value, health)) {
      *problem = "файл " + path + " не похож на состояние журнала";
      return HealthRead::kUnreadable;
    }
    // An examination that began before the check started says nothing about the Connect the check
    // sent, so only a newer one counts.
    if (rc == 0 && health->checkedAtMs >= startedMs) return HealthRead::kFresh;
    // Stops when one more pause would overrun the deadline. Only the last read decides between
    // missing and stale, so a file that vanishes during polling counts as missing.
    if (Clock::now() + kPollPause >= deadline) return missing ? HealthRead::kMissing : HealthRead::kStale;
    std::this_thread::sleep_for(kPollPause);
  }
}

std::string Megabytes(long long bytes) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.1f МБ", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return text;
}

// A negative figure is unknown and prints as "U", the performance-data mark for an unknown value.
std::string Figure(long long value) { return value < 0 ? "U" : std::to_string(value); }

std::vector<std::string> Perfdata(const storage::JournalHealth& health) {
  std::vector<std::string> items = {"pending=" + Figure(health.pending),
                                    "unsettled=" + Figure(health.unsettled) + ";0",
                                    "journal=" + Figure(health.journalBytes) + "B"};
  std::string free = "free=" + Figure(health.freeBytes) + "B";
  // Adds warn, empty crit, min and max thresholds: with totalBytes 1000 this gives ";100;;0;1000",
  // so the warn threshold matches JudgeHealth's free-space test.
  if (health.totalBytes > 0) {
    free += ";" + std::to_string(health.totalBytes * kMinFreePercent / 100) + ";;0;" +
            std::to_string(health.totalBytes);
  }
  items.push_back(free);
  return items;
}

// The journal's own state and text ("" when all is well).
CheckState JudgeHealth(const storage::JournalHealth& health, std::string* text) {
  if (!health.writable) {
    *text = "журнал отклонит платёж (-4): " + health.refusal;
    return kCheckCritical;
  }
  std::vector<std::string> warnings;
  // Integer form of free/total < 10%. Free 90 of 1000 gives 9000 < 10000, a warning; free 100
  // gives 10000, no warning. A negative (unknown) free figure never warns.
  if (health.totalBytes > 0 && health.freeBytes >= 0 &&
      health.freeBytes * 100 < health.totalBytes * kMinFreePercent) {
    warnings.push_back("на файловой системе журнала свободно " + Megabytes(health.freeBytes) +
                       " из " + Megabytes(health.totalBytes) + ", меньше " +
                       std::to_string(kMinFreePercent) + "%");
  }
  if (health.unsettled > 0) {
    warnings.push_back("операций в журнале без ответа: " + std::to_string(health.unsettled) +
                       " (сверьте с процессингом: norvalen-journal unfinished)");
  }
  text->clear();
  // Warnings are joined with "; " and no leading separator.
  for (const std::string& warning : warnings) *text += (text->empty() ? "" : "; ") + warning;
  return warnings.empty() ? kCheckOk : kCheckWarning;
}

CheckVerdict Joined(CheckVerdict connect, CheckState state, const std::string& text) {
  if (text.empty()) return connect;
  // The journal's text leads only when its state is strictly the graver one: with connect WARNING
  // and journal CRITICAL it comes first, and with equal states the connect text stays first.
  const bool journalFirst = GraverState(state, connect.state) == state && state != connect.state;
  connect.text = journalFirst ? text + "; " + connect.text : connect.text + "; " + text;
  connect.state = GraverState(connect.state, state);
  return connect;
}

}  // namespace

std::string DefaultHealthFile() { return std::string(szPidDir) + "/" + kJournalHealthName; }

CheckVerdict JoinJournalVerdict(CheckVerdict connect, const std::string& healthFile,
                                long long startedMs, Clock::time_point deadline) {
  storage::JournalHealth health;
  std::string problem;
  switch (ReadFreshHealth(healthFile, startedMs, deadline, &health, &problem)) {
    case HealthRead::kFresh:
      break;
    case HealthRead::kUnreadable:
      return Joined(std::move(connect), kCheckUnknown, "состояние журнала не прочитано: " + problem);
    case HealthRead::kMissing:
      return Joined(std::move(connect), kCheckUnknown,
                    "нет файла состояния журнала " + healthFile +
                        " (демон пишет его в каталог RunPath; другой путь: ключ -j)");
    // No new status within the limit means the daemon did not answer the examination request,
    // which is graded above a missing file.
    case HealthRead::kStale:
      return Joined(std::move(connect), kCheckCritical,
                    "демон не сообщил состояние журнала в пределе времени проверки (файл " +
                        healthFile + " не обновлён)");
  }
  std::string text;
  const CheckState state = JudgeHealth(health, &text);
  // Performance data is replaced only for a fresh status; the other cases keep whatever the
  // connect verdict held.
  connect.perfdata = Perfdata(health);
  return Joined(std::move(connect), state, text);
}

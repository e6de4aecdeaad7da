#include "service/daemon.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "base/log.h"
#include "service/server.h"
#include "util/convert.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define NORVALEN_LEAK_CHECK_AT_EXIT 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(NORVALEN_LEAK_CHECK_AT_EXIT)
#define NORVALEN_LEAK_CHECK_AT_EXIT 1
#endif
#ifdef NORVALEN_LEAK_CHECK_AT_EXIT
#include <sanitizer/lsan_interface.h>
#endif

namespace {

pid_t pid_daemon = 0;
pid_t launcher_pid = 0;  // in the daemon: the process waiting for its report
std::string lock_path;
// The pid file, open and locked (flock) from the launcher's check to the
// daemon's end: the lock, not the number in the file, says that a daemon
// runs. The kernel drops it with its last holder, however that ends
// (SIGKILL, a power cut), while the number in a file left behind may by then
// belong to any process, even the launcher itself, as pids repeat from boot
// to boot. A lock on the open file, not a process lock (fcntl), because it
// passes to the daemon with the descriptor at the fork and no other open and
// close of the file in the process can drop it.
int pid_fd = -1;
// The daemon's start-up failure lines travel to the launching process
// through this pipe, so that whoever started the daemon sees why it did not
// start.
int report_pipe[2] = {-1, -1};
int stop_pipe[2] = {-1, -1};
volatile sig_atomic_t stop_signal = 0;

void set_handler(int signal, void (*handler)(int)) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = handler;
  sigaction(signal, &sa, nullptr);
}

// The pid file of a start that failed: the launcher's last act, so that no
// file names a daemon that is not there. Async-signal-safe.
void remove_pid_file() {
  if (!lock_path.empty()) ::unlink(lock_path.c_str());
}

// Opens and locks the pid file at `path`. 0: locked, the file's descriptor
// in *fd. 1: another process holds the lock; *holder is the pid the file
// names (0 when it names none). -1: the file cannot be opened or created,
// errno says why.
int lock_pid_file(const std::string& path, int* fd, long* holder) {
  *fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640);
  if (*fd < 0) return -1;
  if (::flock(*fd, LOCK_EX | LOCK_NB) == 0) return 0;
  const int e = errno;
  char text[21] = {0};
  const ssize_t n = ::pread(*fd, text, sizeof text - 1, 0);
  ::close(*fd);
  *fd = -1;
  if (e != EWOULDBLOCK) {
    errno = e;
    return -1;
  }
  *holder = n > 0 ? std::strtol(text, nullptr, 10) : 0;
  return 1;
}

// Replaces the locked file's content with `pid` (no line end); false with
// errno when it could not be written whole.
bool write_pid(int fd, pid_t pid) {
  char text[32];
  const int len = std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(pid));
  if (::ftruncate(fd, 0) != 0) return false;
  const ssize_t written = ::pwrite(fd, text, static_cast<size_t>(len), 0);
  if (written == len) return true;
  if (written >= 0) errno = ENOSPC;
  return false;
}

// In the launching process: copies what the daemon reported to standard
// error. Only async-signal-safe calls: it runs inside the SIGCHLD handler.
void relay_report() {
  if (report_pipe[0] < 0) return;
  char chunk[512];
  for (;;) {
    ssize_t n = ::read(report_pipe[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    ssize_t done = 0;
    while (done < n) {
      ssize_t w = ::write(2, chunk + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;
      done += w;
    }
  }
}

void reopen(const char* path, const char* mode, std::FILE* stream, const char* name) {
  if (std::freopen(path, mode, stream) == nullptr) {
    int e = errno;
    std::fprintf(stderr, "unable to freopen() %s, code %d (%s)", name, e, std::strerror(e));
  }
}

// `bound`: the stop's bound in seconds, carried in the pointer itself.
void* stop_watcher(void* bound) {
  char byte = 0;
  while (::read(stop_pipe[0], &byte, 1) < 0 && errno == EINTR) {
  }
  stopService(static_cast<int>(reinterpret_cast<intptr_t>(bound)));
  return nullptr;
}

}  // namespace

void stopService(int boundSeconds) {
  // The watcher and the interrupted accept loop may both get here; the
  // first one stops the process, the other waits for the end.
  static std::atomic<bool> stopping{false};
  if (stopping.exchange(true)) {
    for (;;) pause();
  }
  log("Остановка сервера по сигналу : " + n2str(static_cast<int>(stop_signal)), 0, !detach);
  // No operation starts any more: besides the one that runs, only the
  // sessions already waiting for the lock may take it, each once more and
  // giving it back at once (runUnderLock). So the lock comes free for good
  // once the operation has ended, and a try every few milliseconds gets it
  // then; no session can starve the stop. (A timed wait on the lock would
  // do as well, but ThreadSanitizer does not see a lock taken that way.)
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(boundSeconds);
  bool locked = lock_conns.try_lock();
  while (!locked && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    locked = lock_conns.try_lock();
  }
  if (locked) {
    endRunner(pRun);
  } else {
    // The journal stays consistent: each of its writes is a transaction.
    const std::string text = "Операция не завершилась за " + n2str(boundSeconds) +
                             " с : остановка без ожидания её окончания";
    log_both(text, !detach);
  }
  if (!lock_path.empty()) ::unlink(lock_path.c_str());
  endProcess(0);
}

void endProcess(int status) {
  std::fflush(nullptr);
#ifdef NORVALEN_LEAK_CHECK_AT_EXIT
  __lsan_do_leak_check();
#endif
  _exit(status);
}

void child_handler(int signal) {
  switch (signal) {
    case SIGUSR1:
      // The pid file was written at the fork; the daemon serves.
      _exit(0);
    case SIGCHLD:
      relay_report();
      remove_pid_file();
      std::fprintf(stderr, "SIGCHLD with child (%d)\n", signal);
      _exit(1);
    case SIGALRM:
      // The launcher reports a failure: a daemon that may still come up
      // later would run without its pid file, so it is stopped.
      if (pid_daemon > 0) ::kill(pid_daemon, SIGTERM);
      remove_pid_file();
      std::fprintf(stderr, "SIGALRM with child (%d)\n", signal);
      _exit(1);
    default:
      break;
  }
}

void sigpipe_handle(int) {}

void sighandler(int signal) {
  force_exit = 1;
  stop_signal = signal;
  if (stop_pipe[1] >= 0) {
    char byte = 1;
    ssize_t ignored = ::write(stop_pipe[1], &byte, 1);
    (void)ignored;
  }
}

void installSignalHandlers() {
  set_handler(SIGTERM, sighandler);
  set_handler(SIGINT, sighandler);
  set_handler(SIGPIPE, sigpipe_handle);
}

bool startStopWatcher(int boundSeconds) {
  if (stop_pipe[0] < 0) {
    if (::pipe2(stop_pipe, O_CLOEXEC) != 0) return false;
    // The handler must never block on a full pipe: one byte is enough.
    ::fcntl(stop_pipe[1], F_SETFL, ::fcntl(stop_pipe[1], F_GETFL) | O_NONBLOCK);
  }
  pthread_t thread;
  void* bound = reinterpret_cast<void*>(static_cast<intptr_t>(boundSeconds));
  if (pthread_create(&thread, nullptr, stop_watcher, bound) != 0) return false;
  pthread_detach(thread);
  return true;
}

void daemonReady() {
  if (launcher_pid <= 0) return;
  ::kill(launcher_pid, SIGUSR1);
  launcher_pid = 0;
  if (report_pipe[1] >= 0) ::close(report_pipe[1]);
  report_pipe[1] = -1;
}

void daemonStartFailed(const std::string& text) {
  if (report_pipe[1] < 0) return;
  const std::string line = text + "\n";
  size_t done = 0;
  while (done < line.size()) {
    ssize_t w = ::write(report_pipe[1], line.data() + done, line.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
}

int daemonize(const char* pidFilePath, const char* logFilePath, const char* errorFilePath,
              int waitSeconds) {
  if (getppid() == 1) return 1;

  const std::string pidPath = pidFilePath ? pidFilePath : "";
  long holder = 0;
  const int locked = lock_pid_file(pidPath, &pid_fd, &holder);
  if (locked == 1) {
    log_both("Уже существует запущенный экземпляр сервера с процессом " + n2str(holder), true);
    log("Завершение процесса", 0, true);
    std::exit(1);
  }
  if (locked < 0) {
    // Without its pid file the daemon could be neither found nor stopped,
    // and nothing would keep a second one out: it is not started.
    int e = errno;
    std::fprintf(stderr, "unable to create lock file %s, code=%d (%s)\n", pidPath.c_str(), e,
                 std::strerror(e));
    std::exit(1);
  }
  lock_path = pidPath;

  if (::pipe2(report_pipe, O_CLOEXEC) != 0) report_pipe[0] = report_pipe[1] = -1;
  set_handler(SIGCHLD, child_handler);
  set_handler(SIGUSR1, child_handler);
  set_handler(SIGALRM, child_handler);

  // The daemon may report before the launcher has noted its id: hold the
  // launcher's signals until it waits for them.
  sigset_t launcherSignals, previous;
  sigemptyset(&launcherSignals);
  sigaddset(&launcherSignals, SIGUSR1);
  sigaddset(&launcherSignals, SIGCHLD);
  sigaddset(&launcherSignals, SIGALRM);
  sigprocmask(SIG_BLOCK, &launcherSignals, &previous);

  pid_t pid = fork();
  if (pid < 0) {
    int e = errno;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    log_both("Ошибка запуска дочернего процесса, code=" + n2str(e) + " (" + std::strerror(e) + ")",
             true);
    log("Завершение работы сервера", 0, true);
    std::exit(1);
  }
  if (pid > 0) {
    pid_daemon = pid;
    if (report_pipe[1] >= 0) ::close(report_pipe[1]);
    report_pipe[1] = -1;
    // Written at once, while the lock is held, so that a second start that
    // finds the lock taken can name the daemon even before it serves.
    if (!write_pid(pid_fd, pid_daemon)) {
      int e = errno;
      std::fprintf(stderr, "unable to write pid to lock file %s, code=%d (%s)\n",
                   lock_path.c_str(), e, std::strerror(e));
      ::kill(pid_daemon, SIGTERM);
      remove_pid_file();
      _exit(1);
    }
    alarm(static_cast<unsigned>(waitSeconds > 0 ? waitSeconds : 1));
    sigset_t waiting = previous;
    sigdelset(&waiting, SIGUSR1);
    sigdelset(&waiting, SIGCHLD);
    sigdelset(&waiting, SIGALRM);
    for (;;) sigsuspend(&waiting);
  }

  launcher_pid = getppid();
  pid_daemon = getpid();
  if (report_pipe[0] >= 0) ::close(report_pipe[0]);
  report_pipe[0] = -1;
  set_handler(SIGCHLD, SIG_DFL);
  // Nothing sends these to a running daemon; a stray one is ignored.
  set_handler(SIGUSR1, SIG_IGN);
  set_handler(SIGALRM, SIG_IGN);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  for (int ignored : {SIGTSTP, SIGTTOU, SIGTTIN, SIGHUP}) set_handler(ignored, SIG_IGN);
  // Group members may read the journal and the logs; nobody else may touch
  // files that hold card numbers.
  umask(kFileModeMask);
  if (setsid() < 0) {
    int e = errno;
    std::fprintf(stderr, "unable to create a new session, code %d (%s)", e, std::strerror(e));
    std::exit(1);
  }
  if (chdir("/") < 0) {
    int e = errno;
    std::fprintf(stderr, "unable to change directory to %s, code %d (%s)", "/", e, std::strerror(e));
    std::exit(1);
  }
  reopen("/dev/null", "r", stdin, "stdin ");
  reopen(logFilePath ? logFilePath : "/dev/null", logFilePath ? "a+" : "w", stdout, "stdout");
  reopen(errorFilePath ? errorFilePath : "/dev/null", errorFilePath ? "a+" : "w", stderr, "stderr");

  log("Демон инициализирован с PID=" + n2str(static_cast<long>(pid_daemon)), 0, false);
  return 0;
}

// Daemon mode and the stop signals.
#ifndef NORVALEN_SERVICE_DAEMON_H_
#define NORVALEN_SERVICE_DAEMON_H_

#include <sys/types.h>

#include <string>

// The file-mode creation mask of the service: files 0640, directories 0750.
constexpr mode_t kFileModeMask = 027;

// Turns the process into a daemon: locks the pid file (creating it), and
// refuses to start when a running daemon holds that lock or the file cannot
// be created; forks, writes the daemon's pid into the file, sends the
// daemon's output to the log and error files (null: /dev/null) and returns
// 0 in the daemon, which holds the lock until it ends; 1 when the process
// was not turned into a daemon (its parent is process 1). A pid file that
// nobody holds locked is left from a daemon that ended without removing it,
// whatever process its number now names, and is taken over.
//
// The launching process never returns: it waits up to `waitSeconds` for the
// daemon's report. daemonReady() (the daemon serves) makes it exit 0; a
// daemon that ends first makes it copy the lines handed to
// daemonStartFailed() to its standard error, remove the pid file and exit
// 1; when the wait runs out it stops the daemon, removes the pid file and
// exits 1.
int daemonize(const char* pidFilePath, const char* logFilePath, const char* errorFilePath,
              int waitSeconds);
// In a daemon made by daemonize: the listening socket is open. Nothing
// happens in a process that was not made so.
void daemonReady();
// In a daemon made by daemonize, before it exits on a start-up failure: one
// line for the launching process's standard error.
void daemonStartFailed(const std::string& text);

void child_handler(int signal);
void sigpipe_handle(int signal);

// SIGTERM and SIGINT: the handler only records the signal and sets
// force_exit (server.h), so that from then on no operation is admitted. The
// stop itself (the log line, the runner's end under the operation lock, the
// pid file's removal, exit status 0) runs on an ordinary thread started by
// startStopWatcher.
void sighandler(int signal);
// Installs sighandler for SIGTERM and SIGINT and sigpipe_handle for SIGPIPE.
void installSignalHandlers();
// Starts the thread that carries out the stop, with `boundSeconds` for its
// wait (stopBoundSeconds of the configuration); returns false when it could
// not be started.
bool startStopWatcher(int boundSeconds);
// The stop after a recorded signal: the stop line, then the wait for the
// operation lock, which the operation that runs gives back once it has
// ended within its own time limits and written its reply into the journal.
// With the lock the runner is ended, and the lock is held to the process's
// end. Past `boundSeconds` (the longest operation the configuration allows,
// so only a fault outside those limits gets there) the process ends without
// ending the runner, with one line in both logs. Then the pid file's
// removal and exit status 0. Never returns; only SIGKILL cuts an operation
// off.
[[noreturn]] void stopService(int boundSeconds);

// Ends the process with `status` after flushing every stream, without the
// static destructors (a stop under way on another thread must not race
// them). A build with AddressSanitizer or LeakSanitizer first runs the leak
// check that ending this way would skip: what the static objects and the
// other threads' stacks still hold is reachable, not lost, and a leak ends
// the process as an exit-time report would, with the sanitizer's exit code.
[[noreturn]] void endProcess(int status);

#endif  // NORVALEN_SERVICE_DAEMON_H_

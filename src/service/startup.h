// The process entry. serviceMain starts the service in steps, in this
// order, any of which may end the start with its exit status: the process
// (locale, file mode, working directory), the command line, the
// configuration file, the files' paths, daemon mode with the pid file's
// lock, the runner's files, the listener's settings, the stop's signals and
// thread, the runner under the operation lock, the background threads, the
// listening socket, the word that it is ready; then the accept loop, until
// a stop signal ends the process. Returns the exit status.
#ifndef NORVALEN_SERVICE_STARTUP_H_
#define NORVALEN_SERVICE_STARTUP_H_

#include <cstdint>

#include <json/json.h>

int serviceMain(int argc, char** argv);

// The listening port: the one given with -p, else the configuration's
// "Port" kept in 16 bits, else 54122.
// A port that comes out as 0 also gives 54122.
uint16_t settlePort(uint16_t crmServPort, const Json::Value& conf);

#endif  // NORVALEN_SERVICE_STARTUP_H_

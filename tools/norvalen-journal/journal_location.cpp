/*
 * Finds the journal file and the daemon's listening address from the same configuration the daemon
 * reads. The configuration is read from --config or the searched file, with problems collected as
 * warnings. The address comes from the port, listen and request-envelope settings. The journal
 * path comes from --db, or from the configuration's paths resolved against the current directory.
 */
#include "journal_location.h"

#include <unistd.h>

#include "base/config.h"
#include "service/client_filter.h"
#include "service/paths.h"
#include "service/startup.h"
#include "util/convert.h"

namespace journal {

namespace {

std::string CurrentDirectory() {
  char cwd[4096];
  // If getcwd fails, the base is empty and a relative journal path stays relative.
  return getcwd(cwd, sizeof cwd) == nullptr ? std::string() : std::string(cwd);
}

// The configuration the daemon would read; defaults are an empty object.
Json::Value ReadConfiguration(const LocationRequest& request, std::vector<std::string>* warnings) {
  Json::Value conf(Json::objectValue);
  // An empty result means no file was found or readable; the defaults are then used.
  const std::string configFile = findConfigFile(request.configGiven, request.configFile);
  if (configFile.empty()) {
    if (request.configGiven) {
      warnings->push_back("файл конфигурации " + request.configFile +
                          " не читается : журнал ищется по значениям по умолчанию");
    }
    return conf;
  }
  std::string errors;
  // A parse error is only warned about; whatever object was read still counts.
  if (!readJsonConfFile(configFile.c_str(), conf, &errors)) {
    warnings->push_back("ошибка в файле конфигурации " + configFile + " : " + errors);
  }
  // A non-object file would make every lookup wrong, so it is replaced by defaults.
  if (!conf.isObject()) {
    warnings->push_back("файл конфигурации " + configFile +
                        " не содержит объекта JSON : используются значения по умолчанию");
    conf = Json::Value(Json::objectValue);
  }
  return conf;
}

}  // namespace

DaemonAddress ReadDaemonAddress(const Json::Value& conf) {
  DaemonAddress daemon;
  daemon.port = settlePort(0, conf);
  ListenerSettings listener;
  std::string ignored;  // a daemon with a wrong address does not start
  // The host stays empty for the loopback or wildcard address, and for an unreadable setting, so
  // norvalen-pos uses its own default.
  if (ReadListenerSettings(conf, &listener, &ignored) == 0 && listener.address != "127.0.0.1" &&
      listener.address != "0.0.0.0") {
    daemon.host = listener.address;
  }
  daemon.rooted = str2bool(getConfVal("CheckPmtJsonRoot", conf, ""));
  daemon.root = getConfVal("PmtJsonRootName", conf, "");
  return daemon;
}

Location LocateJournal(const LocationRequest& request, bool withDaemon,
                       std::vector<std::string>* warnings) {
  Location location;
  const bool given = !request.dbFile.empty();
  Json::Value conf(Json::objectValue);
  // With --db and no daemon needed, the configuration is not read at all, so no warnings are given
  // and the address comes from an empty object.
  if (!given || withDaemon) conf = ReadConfiguration(request, warnings);
  location.daemon = ReadDaemonAddress(conf);
  // The program name only names the log and pid files, never the journal.
  location.journal = given
                         ? request.dbFile
                         : absolutePaths(derivePaths("norvalen", conf), CurrentDirectory()).dbFile;
  return location;
}

}  // namespace journal

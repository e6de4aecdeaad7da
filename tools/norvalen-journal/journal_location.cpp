#include "journal_location.h"

#include <json/json.h>
#include <unistd.h>

#include "base/config.h"
#include "service/paths.h"

namespace journal {

namespace {

std::string CurrentDirectory() {
  char cwd[4096];
  return getcwd(cwd, sizeof cwd) == nullptr ? std::string() : std::string(cwd);
}

}  // namespace

std::string LocateJournal(const LocationRequest& request, std::vector<std::string>* warnings) {
  if (!request.dbFile.empty()) return request.dbFile;

  Json::Value conf(Json::objectValue);
  const std::string configFile = findConfigFile(request.configGiven, request.configFile);
  if (configFile.empty()) {
    if (request.configGiven) {
      warnings->push_back("файл конфигурации " + request.configFile +
                          " не читается : журнал ищется по значениям по умолчанию");
    }
  } else {
    std::string errors;
    if (!readJsonConfFile(configFile.c_str(), conf, &errors)) {
      warnings->push_back("ошибка в файле конфигурации " + configFile + " : " + errors);
    }
    if (!conf.isObject()) {
      warnings->push_back("файл конфигурации " + configFile +
                          " не содержит объекта JSON : используются значения по умолчанию");
      conf = Json::Value(Json::objectValue);
    }
  }
  // The program name only names the log and pid files, never the journal.
  return absolutePaths(derivePaths("norvalen", conf), CurrentDirectory()).dbFile;
}

}  // namespace journal

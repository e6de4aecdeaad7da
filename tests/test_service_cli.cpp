// The daemon binary's command line: help and version bytes, exit statuses,
// and the start-up failures a user meets first.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/proc.h"
#include "support/tcp_client.h"
#include "support/tempdir.h"

namespace {

using std::chrono::seconds;

// Compared byte for byte with standard output, so every space, every line break and the closing
// blank line count.
const char* const kHelp =
    "norvalen [OPTIONS]\n"
    "\n"
    "Опции программы : \n"
    " -p,--port   <portnum>   Использовать номер порта для сервера (по умолчанию 54122)\n"
    " -c,--config <filename>  Использовать файл конфигурации filename\n"
    " -u,--url    <URL>       Указать url (параметр \"ConnectionString\" конфигурации)\n"
    "                         для поключенияк серверу процессингового центра. Данный\n"
    "                         параметр переопределяет значение заданное в файле конфигурации\n"
    "\n"
    " -U,--usename <USERID>   Имя пользователя для авторзации в процессинговой системе Tavrel\n"
    " -s,--passwd <PASSWD>    Указать пароль для авторзации в процессинговой системе Tavrel\n"
    " -t,--tls | -n, --notls  Включить/отключить шифрование TLS\n"
    "                         Можно указывать только один из параметров, который переопределяет\n"
    "                         параметр кофигурации \"UseTLS\"\n"
    "\n"
    // "(СA)": a Cyrillic Es followed by a Latin A, as the help has always read.
    " -A,--cert <filepath>    Указать путь к файлу центра сертификации (\xD0\xA1" "A)\n"
    " -C,--capath <path>      Указать путь к каталогу содержащему сертификаты СА\n"
    " -K,--key  <filepath>    Указать путь к файлу клиентского сертификата\n"
    " -d,--debug              Запустить  без отключения от управляющего терминала\n"
    " -v,--version            Вывести информацию о версии программы и завершить работу\n"
    " -h,--help               Показать эту справочную информацию и выйти\n"
    "\n";

TEST(CommandLineBinary, HelpAndVersionBytes) {
  ProcessResult help = RunProcess(NORVALEN_BIN, {"-h"}, seconds(10));
  EXPECT_EQ(help.status, ExitStatus::Exited(0));
  EXPECT_EQ(help.out, kHelp);
  // Only standard output is compared: with --help first, the unknown --bogus after it leaves the
  // printed help unchanged.
  ProcessResult longHelp = RunProcess(NORVALEN_BIN, {"--help", "--bogus"}, seconds(10));
  EXPECT_EQ(longHelp.out, kHelp);

  ProcessResult version = RunProcess(NORVALEN_BIN, {"-v"}, seconds(10));
  EXPECT_EQ(version.status, ExitStatus::Exited(0));
  // The version line is followed by one empty line.
  EXPECT_EQ(version.out, "norvalen : Версия - 0.1.0.147\n\n");
}

TEST(CommandLineBinary, ExitStatuses) {
  // Status 22 comes from conflicting or repeated TLS switches, including -t inside the bundle -dt;
  // an unknown option, or --port with no value, gives 1.
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* errText;  // expected on standard error, or null
  } cases[] = {
      {{"-t", "-n"}, 22,
       "Неправильно заданы аргументы : используйте либо -t(--tls) либо -n (--notls)\n"
       "Для справки вызовите <norvalen -h|--help >\n"},
      {{"-t", "-t"}, 22, nullptr},
      {{"-dt", "--notls"}, 22, nullptr},
      {{"-x"}, 1, nullptr},
      {{"--port"}, 1, nullptr},
  };
  for (const Case& c : cases) {
    ProcessResult r = RunProcess(NORVALEN_BIN, c.args, seconds(10));
    // args[0] labels the failure, so every case needs at least one argument.
    EXPECT_EQ(r.status, ExitStatus::Exited(c.status)) << c.args[0];
    // Only the first case fixes the whole error text; every case must leave standard output empty.
    if (c.errText) {
      EXPECT_EQ(r.err, c.errText);
    }
    EXPECT_EQ(r.out, "") << c.args[0];
  }
}

TEST(CommandLineBinary, WithoutTheRussianLocaleItStopsWithOneLine) {
  // With LOCPATH pointing nowhere the C library finds no locale but "C".
  ProcessResult r = RunProcess("/usr/bin/env", {"LOCPATH=/nonexistent", NORVALEN_BIN, "-v"}, seconds(10));
  // With a usable locale -v exits 0, so status 1 and empty output show the locale is checked
  // before -v is handled.
  EXPECT_EQ(r.status, ExitStatus::Exited(1));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "norvalen : не установлена локаль ru_RU.UTF-8; создайте её (locale-gen ru_RU.UTF-8) и "
            "запустите снова\n");
}

TEST(CommandLineBinary, NoJournalDirectoryStopsStartUpWithTheJournalText) {
  TempDir dir;
  // DbPath names a directory that does not exist while LogPath and RunPath use the existing temp
  // directory, so start-up gets as far as opening tavrel.db3 and stops there.
  std::string conf = dir.writeFile(
      "tavrel.conf", "{\"DbPath\": \"" + dir.file("missing") + "\", \"LogPath\": \"" + dir.path() +
                         "\", \"RunPath\": \"" + dir.path() + "\"}");
  // -d keeps the daemon in the foreground, so its exit status and standard error are the ones
  // captured here.
  ProcessResult r = RunProcess(NORVALEN_BIN, {"-d", "-c", conf}, seconds(10));
  EXPECT_EQ(r.status, ExitStatus::Exited(1));
  EXPECT_NE(r.err.find("ERROR: Ошибка инициализации БД : " + dir.file("missing") +
                       "/tavrel.db3 : unable to open database file (Нет такого файла или каталога)"),
            std::string::npos)
      << r.err;
  // The shutdown line still goes to standard output after the failure.
  EXPECT_NE(r.out.find("Завершение работы кассовой компоненты системы лояльности  \"Tavrel\""),
            std::string::npos);
}

// With every key at its default the journal is /var/opt/norvalen/db/tavrel.db3.
// The daemon runs in a private mount namespace with an empty /var/opt, so
// that whatever this machine has installed there, start-up stops at the
// journal, which shows which configuration was taken.
ProcessResult RunWithoutVarOpt(const std::vector<std::string>& daemonArgs) {
  // unshare with private mount propagation gives the child its own mount table, so the tmpfs over
  // /var/opt is not seen outside it; "sh" fills $0, and exec "$@" runs the daemon with daemonArgs.
  // Mounting needs root.
  std::vector<std::string> args = {"--mount", "--propagation", "private", "--", "/bin/sh", "-c",
                                   "mount -t tmpfs none /var/opt && exec \"$@\"", "sh",
                                   NORVALEN_BIN};
  args.insert(args.end(), daemonArgs.begin(), daemonArgs.end());
  return RunProcess("/usr/bin/unshare", args, seconds(10));
}

// A file holding JSON of another kind is no configuration; taking the
// defaults for it would start with every safety key at its default.
TEST(CommandLineBinary, ConfigurationThatIsNotAnObjectStopsTheStart) {
  TempDir dir;
  // Each text is valid JSON but not an object: an array, a string, a number, null and a boolean.
  for (const char* text : {"[1, 2, 3]", "\"DbPath\"", "42", "null", "true"}) {
    SCOPED_TRACE(text);
    const std::string conf = dir.writeFile("tavrel.conf", text);
    // The same result is expected both with -d and without it.
    for (bool foreground : {true, false}) {
      std::vector<std::string> args = {"-c", conf};
      if (foreground) args.insert(args.begin(), "-d");
      ProcessResult r = RunProcess(NORVALEN_BIN, args, seconds(10));
      EXPECT_EQ(r.status, ExitStatus::Exited(1)) << foreground;
      EXPECT_EQ(r.out, "") << foreground;
      const std::string line = "Файл конфигурации " + conf + " не содержит объекта JSON\n";
      // Standard error must hold exactly one newline, and the refusal must end it; text before the
      // refusal on that line is allowed.
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_TRUE(r.err.size() >= line.size() &&
                  r.err.compare(r.err.size() - line.size(), line.size(), line) == 0)
          << r.err;
    }
  }
}

TEST(DefaultsStartUp, MissingConfigFileStartsWithDefaultsAndNoConfigLine) {
  TempDir dir;
  // -c names a file that is absent; defaults are then used, and with /var/opt empty start-up stops
  // at the default journal.
  ProcessResult r = RunWithoutVarOpt({"-d", "-c", dir.file("nope.conf")});
  EXPECT_EQ(r.status, ExitStatus::Exited(1))
      << r.err << "\n(the test needs root, to mount an empty /var/opt)";
  EXPECT_NE(r.err.find("Файл конфигурации " + dir.file("nope.conf") +
                       " не найден : используются значения по умолчанию\n"),
            std::string::npos)
      << r.err;
  // No line names a configuration file in use, while the default journal path shows in brackets.
  EXPECT_EQ(r.out.find("Используется файл конфигурации"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[ /var/opt/norvalen/db/tavrel.db3 ]"), std::string::npos) << r.out;
}

}  // namespace

/*
 * Parses the command line with getopt_long into Options: global options, then one command word,
 * then an ID for show and release. It checks which options fit the command. It returns -1 when the
 * command should run, 0 after --help, and the usage status after any error, which has already been
 * said on standard error.
 */
#include "journal_options.h"

#include <getopt.h>

#include <iostream>

#include "journal_time.h"
#include "util/convert.h"

namespace journal {

const char kProgram[] = "norvalen-journal";

const char kUsage[] =
    "Использование: norvalen-journal [--db ФАЙЛ] [--config ФАЙЛ]\n"
    "                        [--format table|csv|json] [--wait СЕКУНДЫ]\n"
    "                        КОМАНДА [параметры]\n"
    "Показывает журнал операций norvalen; работает и при запущенном демоне.\n"
    "\n"
    "Команды:\n"
    "  list [--since ДАТА] [--until ДАТА] [--card N] [--cheque N]\n"
    "                      операции списания, возврата, фиксации и отмены\n"
    "  pending             списания и возвраты без фиксации и отмены\n"
    "  unfinished          операции без записанного ответа (сверить с процессингом)\n"
    "  offline             операции, помеченные offline (таблица OFFLINE)\n"
    "  show ID             одна операция целиком: запрос, ответ, фиксация/отмена\n"
    "  release ID          запросы для norvalen-pos, снимающие баллы, которые\n"
    "                      может удерживать операция; когда касса свободна:\n"
    "                      norvalen-journal release ID | norvalen-pos\n"
    "  prune --before ДАТА | --keep-days N [--dry-run]\n"
    "                      удалить завершённые операции старше ДАТЫ\n"
    "                      (или старше начала дня N дней назад)\n"
    "\n"
    "pending, unfinished и offline также принимают --since, --until, --card и\n"
    "--cheque.\n"
    "ДАТА: ГГГГ-ММ-ДД или \"ГГГГ-ММ-ДД чч:мм:сс\", местное время.\n"
    "  --db ФАЙЛ       журнал; без него тот, что задан в tavrel.conf (DbPath,\n"
    "                  DataBaseFile)\n"
    "  --config ФАЙЛ   файл конфигурации вместо поиска, как у norvalen -c\n"
    "  --format ВИД    table (по умолчанию), csv или json\n"
    "  --wait СЕКУНДЫ  сколько ждать журнал, занятый другой программой\n"
    "                  (по умолчанию 60, от 0 до 3600)\n"
    "  -h, --help      эта справка\n"
    "\n"
    "Состояние (STATE) в pending и unfinished, в csv и json поле state:\n"
    "  текущая        current: её закроет следующая фиксация или отмена кассы\n"
    "  закрыта        settled: её закрыла своя фиксация или отмена\n"
    "  повтор закрыт  settled_by_repeat: закрыт более поздний повтор той же\n"
    "                 операции по тому же заказу\n"
    "  закрыта позже  settled_later: фиксация или отмена без ответа, по её\n"
    "                 заказу позже прошла другая с ответом\n"
    "  заменена       replaced: после неё была другая операция; баллы могут\n"
    "                 быть удержаны (release)\n"
    "  не закрыта     never_settled: ничем не закрыта; у списания и возврата\n"
    "                 баллы могут быть удержаны (release)\n"
    "\n"
    "Код завершения: 0 успех, 1 ошибка в командной строке, 2 журнал не открывается,\n"
    "3 show: операции с таким ID нет, 4 ошибка чтения или записи журнала (также\n"
    "журнал занят другой программой дольше --wait).\n"
    "release: 3 операции с таким ID нет, 5 снимать нечего или касса не свободна.\n";

namespace {

// The IDs start at 1000 so they cannot collide with the short option 'h'.
enum OptionId {
  kOptDb = 1000,
  kOptConfig,
  kOptFormat,
  kOptSince,
  kOptUntil,
  kOptCard,
  kOptCheque,
  kOptBefore,
  kOptKeepDays,
  kOptDryRun,
  kOptWait,
};

const struct option kLongOptions[] = {
    {"db", required_argument, nullptr, kOptDb},
    {"config", required_argument, nullptr, kOptConfig},
    {"format", required_argument, nullptr, kOptFormat},
    {"since", required_argument, nullptr, kOptSince},
    {"until", required_argument, nullptr, kOptUntil},
    {"card", required_argument, nullptr, kOptCard},
    {"cheque", required_argument, nullptr, kOptCheque},
    {"before", required_argument, nullptr, kOptBefore},
    {"keep-days", required_argument, nullptr, kOptKeepDays},
    {"dry-run", no_argument, nullptr, kOptDryRun},
    {"wait", required_argument, nullptr, kOptWait},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

struct CommandName {
  const char* name;
  Command command;
};
const CommandName kCommands[] = {
    {"list", Command::kList},
    {"pending", Command::kPending},
    {"unfinished", Command::kUnfinished},
    {"offline", Command::kOffline},
    {"show", Command::kShow},
    {"release", Command::kRelease},
    {"prune", Command::kPrune},
};

// Always two lines on standard error, then status 1.
int UsageError(const std::string& text) {
  Complain(text);
  Complain("справка: norvalen-journal --help");
  return kExitUsage;
}

// A whole number from 0 to `most`, in decimal digits only.
bool ParseCount(const std::string& text, int most, int* count) {
  // Only decimal digits are accepted, so a sign, a space or an empty text fails before conversion.
  // A failed conversion or a value above `most` fails too: "3601" for --wait is rejected.
  int value = -1;
  unsigned int end = 0;
  const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
  if (!digits || _stoi(text, &value, &end, 10) != 0 || value > most) return false;
  *count = value;
  return true;
}

bool Lists(Command command) {
  return command == Command::kList || command == Command::kPending ||
         command == Command::kUnfinished || command == Command::kOffline;
}

}  // namespace

void Complain(const std::string& text) { std::cerr << kProgram << ": " << text << "\n"; }

int ParseOptions(int argc, char** argv, Options* options) {
  options->invokedAs = argc > 0 && argv[0] != nullptr ? argv[0] : kProgram;
  bool selectionGiven = false, beforeGiven = false, keepDaysGiven = false;
  std::string selectionOption;
  // getopt's own messages are silenced. The leading ':' in the option string makes a missing
  // argument return ':' instead of '?', so both cases get messages from this function.
  opterr = 0;
  int option;
  while ((option = ::getopt_long(argc, argv, ":h", kLongOptions, nullptr)) != -1) {
    const std::string value = optarg != nullptr ? optarg : "";
    // The option as typed, for messages. It is taken from argv just before optind.
    const std::string given = optind > 0 && optind <= argc ? argv[optind - 1] : "";
    switch (option) {
      case kOptDb:
        if (value.empty()) return UsageError("--db: пустое имя файла");
        options->location.dbFile = value;
        break;
      case kOptConfig:
        if (value.empty()) return UsageError("--config: пустое имя файла");
        options->location.configGiven = true;
        options->location.configFile = value;
        break;
      case kOptFormat:
        if (!ParseFormat(value, &options->format)) {
          return UsageError("--format: неизвестный вид \"" + value + "\" (table, csv, json)");
        }
        break;
      case kOptSince:
      case kOptUntil: {
        const bool since = option == kOptSince;
        std::string* stamp = since ? &options->selection.since : &options->selection.until;
        // --since is taken at the start of a bare day and --until at its end, so a single date
        // covers the whole day.
        if (!ParseDateArgument(value, since ? DayEdge::kStart : DayEdge::kEnd, stamp)) {
          return UsageError(std::string(since ? "--since" : "--until") + ": неверная дата \"" +
                            value + "\" (ГГГГ-ММ-ДД или \"ГГГГ-ММ-ДД чч:мм:сс\")");
        }
        selectionGiven = true;
        // Only the last selection option is remembered, and it is what the error names if the
        // command takes no selection.
        selectionOption = since ? "--since" : "--until";
        break;
      }
      case kOptCard:
      case kOptCheque: {
        const char* name = option == kOptCard ? "--card" : "--cheque";
        if (value.empty()) return UsageError(std::string(name) + ": пустое значение");
        (option == kOptCard ? options->selection.card : options->selection.cheque) = value;
        selectionGiven = true;
        selectionOption = name;
        break;
      }
      case kOptBefore:
        if (!ParseDateArgument(value, DayEdge::kStart, &options->before)) {
          return UsageError("--before: неверная дата \"" + value +
                            "\" (ГГГГ-ММ-ДД или \"ГГГГ-ММ-ДД чч:мм:сс\")");
        }
        beforeGiven = true;
        break;
      case kOptKeepDays: {
        int days = -1;
        if (!ParseCount(value, kMaxKeepDays, &days)) {
          return UsageError("--keep-days: неверное число дней \"" + value + "\" (0–" +
                            std::to_string(kMaxKeepDays) + ")");
        }
        // --keep-days is turned into a cutoff stamp at once, and prune then uses only `before`.
        options->before = DaysAgoStamp(days);
        keepDaysGiven = true;
        break;
      }
      case kOptWait:
        if (!ParseCount(value, kMaxWaitSeconds, &options->waitSeconds)) {
          return UsageError("--wait: неверное число секунд \"" + value + "\" (0–" +
                            std::to_string(kMaxWaitSeconds) + ")");
        }
        break;
      case kOptDryRun:
        options->dryRun = true;
        break;
      case 'h':
        options->help = true;
        break;
      case ':':
        return UsageError("параметру " + given + " нужно значение");
      default:
        return UsageError("неизвестный параметр " + given);
    }
  }
  // --help is honoured only if every option before it parsed, and it ignores the command word.
  if (options->help) {
    std::cout << kUsage;
    return kExitDone;
  }

  if (optind >= argc) return UsageError("не задана команда");
  const std::string word = argv[optind++];
  // The loop has no break, but the names are distinct, so at most one matches.
  for (const CommandName& known : kCommands) {
    if (word == known.name) options->command = known.command;
  }
  if (options->command == Command::kNone) return UsageError("неизвестная команда \"" + word + "\"");

  if (options->command == Command::kShow || options->command == Command::kRelease) {
    if (optind >= argc) return UsageError(word + ": не задан ID операции");
    options->id = argv[optind++];
  }
  // Nothing may follow the command word or its ID.
  if (optind < argc) return UsageError("лишний аргумент \"" + std::string(argv[optind]) + "\"");

  if (selectionGiven && !Lists(options->command)) {
    return UsageError(selectionOption + " не относится к команде " + word);
  }
  if (options->command == Command::kPrune) {
    // Exactly one cutoff is required: this catches both neither and both.
    if (beforeGiven == keepDaysGiven) {
      return UsageError("prune: задайте либо --before ДАТА, либо --keep-days N");
    }
  } else if (beforeGiven || keepDaysGiven || options->dryRun) {
    return UsageError(std::string(beforeGiven     ? "--before"
                                  : keepDaysGiven ? "--keep-days"
                                                  : "--dry-run") +
                      " относится только к команде prune");
  }
  // -1 tells the caller to go on and run the command.
  return -1;
}

}  // namespace journal

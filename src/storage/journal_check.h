// What a file under the journal's name must be before the daemon takes it
// for its journal. SQLite opens any file without looking at it and reads
// its header only at the first query, so without this a file that is no
// journal would be found out by the first operation, refused then.
//
// The file must be:
//   - an SQLite database ("файл не является базой данных SQLite");
//   - as long as its header says: a journal cut short loses the rows of
//     its last pages, and its indexes point into nothing ("файл усечён: в
//     нём N байт, по заголовку M"). The header's page count counts only
//     when bytes 24-27 equal bytes 92-95 (every SQLite since 3.7.0 keeps
//     them so); else the length must be a whole number of pages. A journal
//     in WAL mode is not measured: its newest pages may be in the -wal file;
//   - holding the tables that the daemon writes, ALL_OPERATIONS and
//     OFFLINE, as tables, each with every column the journal's schema
//     (schema.h) gives it ("в базе нет таблицы OFFLINE", "в таблице
//     ALL_OPERATIONS нет столбца Response"). What outside tools add (a
//     column, a table, an index) does not matter; names compare as SQLite
//     compares them, without regard to case.
// An empty file (0 bytes) is a journal not begun yet: it passes, marked
// empty, for the caller to give it the schema.
//
// The looks take a few reads of the file whatever its size, in one read
// transaction: a rollback that SQLite owes the file from an interrupted
// write happens at the first read, before anything is measured, and no
// writer changes the file in between. Nothing is written, and no lock is
// left held.
#ifndef NORVALEN_STORAGE_JOURNAL_CHECK_H_
#define NORVALEN_STORAGE_JOURNAL_CHECK_H_

#include <string>

#include <sqlite3.h>

namespace storage {

// Checks the file open as "main" on `db`. 0 when it is a journal (*empty
// when it holds no bytes); else 26 (SQLITE_NOTADB) for a file that is no
// journal, 11 (SQLITE_CORRUPT) for one cut short or damaged, or SQLite's
// code when the file could not be read (a lock held past the busy wait, an
// I/O error), with the reason in *reason: the operator's words for the
// journal's own conditions, SQLite's text for the others.
int CheckJournalFile(sqlite3* db, bool* empty, std::string* reason);

}  // namespace storage

#endif  // NORVALEN_STORAGE_JOURNAL_CHECK_H_

// The journal's two writes of an operation as SQL with named parameters,
// for TavrelDb and for whatever must write rows exactly as the daemon does
// (the benchmark's cost floor).
//
//   kInsertOperationText: the row before the centre call. Parameters :id,
//     :dt, :otype, :orderuuid, :checkid, :checkrownum, :prntid, :term, :loc,
//     :shift, :shiftdate, :request, :offline.
//   kUpdateResponseText: its reply and outcome after the call. Parameters
//     :resp, :offline, :err, and :id of the row.
#ifndef NORVALEN_STORAGE_JOURNAL_STATEMENTS_H_
#define NORVALEN_STORAGE_JOURNAL_STATEMENTS_H_

namespace storage {

extern const char kInsertOperationText[];
extern const char kUpdateResponseText[];

}  // namespace storage

#endif  // NORVALEN_STORAGE_JOURNAL_STATEMENTS_H_

/*
 * Builds one Operation per journal row, in row order. It then links each commit or undo to the row
 * whose ID is its ParentID, and Selected filters the result for listings.
 */
#include "journal_view.h"

#include <unordered_map>

#include "journal_time.h"

namespace journal {

JournalView::JournalView(std::vector<JournalRow> rows) : rows_(std::move(rows)) {
  operations_.resize(rows_.size());
  std::unordered_map<std::string, std::size_t> byKey;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    Operation& op = operations_[i];
    // These pointers stay valid because rows_ is never resized after this point and the view
    // cannot be copied.
    op.row = &rows_[i];
    op.stamp = RowStamp(rows_[i].operType, rows_[i].id, rows_[i].dateTime);
    op.card = rows_[i].card;
    // For a duplicate ID, emplace keeps the first row, so a later row with that ID is never found
    // as a parent.
    if (!rows_[i].id.empty()) byKey.emplace(rows_[i].id, i);
  }
  for (Operation& op : operations_) {
    if (!op.row->settles() || op.row->parentId.empty()) continue;
    auto parent = byKey.find(op.row->parentId);
    if (parent == byKey.end()) continue;
    Operation& settled = operations_[parent->second];
    op.parent = settled.row;
    // Rows are visited in write order, so children end up oldest first and settledBy returns the
    // last one.
    settled.children.push_back(op.row);
    if (op.card.empty()) op.card = settled.card;
  }
}

bool Selected(const Operation& op, const Selection& selection) {
  if (!selection.since.empty() && (op.stamp.empty() || op.stamp < selection.since)) return false;
  if (!selection.until.empty() && (op.stamp.empty() || op.stamp > selection.until)) return false;
  if (!selection.card.empty() && op.card != selection.card) return false;
  if (!selection.cheque.empty() && op.row->chequeId != selection.cheque) return false;
  return true;
}

}  // namespace journal

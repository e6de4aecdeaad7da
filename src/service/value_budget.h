// ValueBudget: how many JSON values the sessions together may hold parsed
// at once. The reader's memory grows with the values of a request, and
// every session may parse at the same moment; the budget makes a session
// whose request would take the total past the limit wait until others have
// given theirs back. A request of RequestFramer::kMaxValues values always
// fits a budget of at least that size, so every request is served in turn.
//
// What a session holds is given back when its request has been answered:
// its commands run one at a time under the operation lock, whose wait is
// bounded by the runner's time limits, so a wait here ends as well.
#ifndef NORVALEN_SERVICE_VALUE_BUDGET_H_
#define NORVALEN_SERVICE_VALUE_BUDGET_H_

#include <condition_variable>
#include <cstddef>
#include <mutex>

class ValueBudget {
 public:
  explicit ValueBudget(std::size_t total) : total_(total) {}
  ValueBudget(const ValueBudget&) = delete;
  ValueBudget& operator=(const ValueBudget&) = delete;

  // Holds `values` of the budget (at most its total) for its lifetime.
  class Hold {
   public:
    Hold(ValueBudget& budget, std::size_t values);
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    ValueBudget& budget_;
    const std::size_t values_;
  };

 private:
  const std::size_t total_;
  std::mutex mutex_;
  std::condition_variable freed_;
  std::size_t held_ = 0;  // guarded by mutex_
};

#endif  // NORVALEN_SERVICE_VALUE_BUDGET_H_

/*
 * Hold waits until its values fit the total, adds them, and on destruction gives them back and
 * wakes every waiter.
 */
#include "service/value_budget.h"

#include <algorithm>

ValueBudget::Hold::Hold(ValueBudget& budget, std::size_t values)
    : budget_(budget), values_(std::min(values, budget.total_)) {
  std::unique_lock<std::mutex> guard(budget_.mutex_);
  budget_.freed_.wait(guard, [this] { return budget_.held_ + values_ <= budget_.total_; });
  budget_.held_ += values_;
}

ValueBudget::Hold::~Hold() {
  {
    std::lock_guard<std::mutex> guard(budget_.mutex_);
    budget_.held_ -= values_;
  }
  budget_.freed_.notify_all();
}

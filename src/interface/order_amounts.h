// The price and amount rules of the money families' purchase lines: the
// price part a payment line lacks, derived from the other two; which lines
// a request may carry at all (every amount a finite number); and the totals
// that the bodies send.
#ifndef NORVALEN_INTERFACE_ORDER_AMOUNTS_H_
#define NORVALEN_INTERFACE_ORDER_AMOUNTS_H_

#include <json/json.h>

namespace interface {

class ui_OrderItem;
class ui_OrderItem_List;

// Round(x): the C library's round of x * 100, divided by 100.
double roundCents(double x);

// The price after the bonus, the price before it and the bonus of a line
// are tied by count * base_price - points = count * price; the POS may send
// any two, and the one missing is derived here. A count of 0 keeps the price
// it has. False when the derived part is past the range of a double; the
// line is then left as read.
bool completePrices(ui_OrderItem& line);

// Whether the amounts the POS gave on a line (count, price, base price,
// points) are finite numbers or no numbers at all. Checked before
// completePrices, which would take an amount that is no finite number for a
// missing one and write over it.
bool givenAmountsFinite(const ui_OrderItem& line);

// The totals of the lines: "sum" after the bonus, "sum_stella" before it,
// "sum_bonus" the difference, each the sum over the lines of Round(P * C),
// Round(B * C) and their difference (P price, B base price, C count; 0 for
// a text that does not parse).
struct PriceTotals {
  double after = 0;
  double before = 0;
  double bonus = 0;
};
PriceTotals lineTotals(const ui_OrderItem_List* items);
// The sum of the lines' "points" that parse (a payment's "sum").
double pointsTotal(const ui_OrderItem_List* items);
// Whether every total that a money body makes of `items` is finite: the
// payment's sum of points, and the line totals of the return, commit and
// undo, which settle these same lines later.
bool totalsFinite(const ui_OrderItem_List* items);

// "sum", "sum_stella", "sum_bonus".
void putTotals(Json::Value& object, const PriceTotals& totals);
// The amount `value` with two decimals under `key`. The totals of lines
// that readRequest took are finite: it refuses any others.
void putTotal(Json::Value& object, const char* key, double value);

}  // namespace interface

#endif  // NORVALEN_INTERFACE_ORDER_AMOUNTS_H_

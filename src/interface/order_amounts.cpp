/*
 * Derives and checks the money amounts of purchase lines and turns them into body totals.
 * readPricePart and putDerived wrap the parsing and the writing of one price part. completePrices
 * ties base price, price and points together through the count. givenAmountsFinite runs before
 * completion and totalsFinite after it, so both guard a line. lineTotals and pointsTotal sum the
 * lines, and putTotals writes the three line totals as two-decimal text; each line is rounded to
 * cents before it is added.
 */
#include "interface/order_amounts.h"

#include <cmath>
#include <initializer_list>
#include <string>

#include "interface/message_fields.h"
#include "interface/order_parts.h"
#include "util/convert.h"

namespace interface {

namespace {

// A price part of a payment line: its value, and whether the POS gave one
// (a text that is empty or does not parse counts as 0 and as missing).
struct PricePart {
  double value = 0;
  bool given = false;
};

PricePart readPricePart(const std::string& text) {
  PricePart part;
  // parseAmount leaves the value untouched when it fails, so a missing part keeps the 0 it was
  // given at initialization.
  part.given = parseAmount(text, &part.value);
  return part;
}

// A derived part is written when it is a finite number; false otherwise,
// the line left as read.
bool putDerived(std::string* target, double value) {
  if (!std::isfinite(value)) return false;
  *target = dbl2str(value, 2);
  return true;
}

}  // namespace

double roundCents(double x) {
  // Adding 0 turns a negative zero into 0, so no "-0.00" reaches the centre.
  return std::round(x * 100) / 100 + 0.0;
}

bool completePrices(ui_OrderItem& line) {
  const PricePart base = readPricePart(line.base_price);
  const PricePart price = readPricePart(line.price);
  const PricePart points = readPricePart(line.points);
  const double count = amountOrZero(line.cnt);
  if (base.given && !price.given) {
    double derived = base.value;
    // Example: count 2, base 10 and points 3 give (20 - 3) / 2 = 8.5, written as price 8.50.
    if (count != 0) derived = roundCents((count * base.value - points.value) / count);
    return putDerived(&line.price, derived);
  }
  if (price.given && !base.given) {
    double derived = price.value;
    // Example: count 2, price 8.5 and points 3 give (17 + 3) / 2 = 10, written as base price
    // 10.00.
    if (count != 0) derived = roundCents((count * price.value + points.value) / count);
    return putDerived(&line.base_price, derived);
  }
  if (base.given && price.given && !points.given) {
    double derived = 0;
    // Example: count 2, base 10 and price 8.5 give 20 - 17 = 3, written as points 3.00. Equal
    // prices give 0 without any multiplying.
    if (base.value != price.value) derived = roundCents(count * base.value - count * price.value);
    return putDerived(&line.points, derived);
  }
  // Reached when all three parts are given or fewer than two are; nothing is derived and nothing
  // is checked.
  return true;
}

bool givenAmountsFinite(const ui_OrderItem& line) {
  // An empty or wordy text reads as AMOUNT_NONE and passes. Only "inf", "nan" or an out-of-range
  // number stops the loop.
  for (const std::string* text : {&line.cnt, &line.price, &line.base_price, &line.points}) {
    double ignored = 0;
    if (readAmount(*text, &ignored) == AMOUNT_NOT_FINITE) return false;
  }
  return true;
}

PriceTotals lineTotals(const ui_OrderItem_List* items) {
  PriceTotals totals;
  if (items == nullptr) return totals;
  for (const auto& line : items->items) {
    if (!line) continue;
    const double count = amountOrZero(line->cnt);
    // Rounding each product before adding makes every total a sum of cent amounts. Lines whose
    // texts do not parse add 0.
    const double after = roundCents(amountOrZero(line->price) * count);
    const double before = roundCents(amountOrZero(line->base_price) * count);
    totals.after += after;
    totals.before += before;
    totals.bonus += before - after;
  }
  return totals;
}

double pointsTotal(const ui_OrderItem_List* items) {
  double total = 0;
  if (items == nullptr) return total;
  for (const auto& line : items->items) {
    if (line) total += amountOrZero(line->points);
  }
  return total;
}

bool totalsFinite(const ui_OrderItem_List* items) {
  // Both sums are computed here only to test them; they are recomputed when the body is built.
  const PriceTotals totals = lineTotals(items);
  return std::isfinite(pointsTotal(items)) && std::isfinite(totals.after) && std::isfinite(totals.before) &&
         std::isfinite(totals.bonus);
}

void putTotal(Json::Value& object, const char* key, double value) { object[key] = dbl2str(value, 2); }

void putTotals(Json::Value& object, const PriceTotals& totals) {
  putTotal(object, "sum", totals.after);
  putTotal(object, "sum_stella", totals.before);
  putTotal(object, "sum_bonus", totals.bonus);
}

}  // namespace interface

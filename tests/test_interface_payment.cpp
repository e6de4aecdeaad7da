// Bonus payment and bonus return messages: reading the POS "PayBonus" and
// "PayReturn" members (price completion, row numbers, dates, the order
// UUID), the bodies posted to the centre, the journal view of the inputs,
// and the proxy calls against a scripted centre on loopback.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "interface/message_fields.h"
#include "interface/payment.h"
#include "interface/rtrn.h"
#include "interface/ws_ctx.h"
#include "support/json_text.h"
#include "support/scripted_centre.h"
#include "support/uuid_oracle.h"
#include "support/ws_ctx_fixture.h"
#include "util/json_value.h"

namespace {

using uuid_oracle::Hex;
using uuid_oracle::Md5;
using uuid_oracle::UuidV3;

using interface::payment::Payment_Input;
using interface::payment::Payment_Output;
using interface::payment::Payment_Proxy;
using interface::rtrn::Rtrn_Input;
using interface::rtrn::Rtrn_Output;
using interface::rtrn::Rtrn_Proxy;

TEST(TestUuid, TheTestsOwnDigestMatchesKnownValues) {
  // The test's own MD5 is checked against known digests first, so the UUID expectations below rest
  // on a checked helper.
  EXPECT_EQ(Hex(Md5(""), false), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Hex(Md5("abc"), false), "900150983cd24fb0d6963f7d28e17f72");
  // Two blocks, from the test suite of RFC 1321.
  EXPECT_EQ(
      Hex(Md5("12345678901234567890123456789012345678901234567890123456789012345678901234567890"), false),
      "57edf4a22be3c955ac49da2e2107b67a");
  // A version 3 UUID of a key in the form the order UUID uses: azs, trannum and numcheck joined as
  // query text.
  EXPECT_EQ(UuidV3("azs=0123&trannum=456&numcheck=7"), "43971049-8a51-3653-a640-f03c411f4788");
}

// ---- Payment: reading ----

// A payment request with one line, as JSON text of the "PayBonus" member.
std::string PayBonus(const std::string& member) { return "{\"PayBonus\":" + member + "}"; }

TEST(PaymentRead, PriceCompletionDerivesTheMissingPart) {
  // Each row gives the line's JSON and what price, base_price and points hold after completion.
  // Derived values are written with two decimals; given ones stay as the POS text.
  struct Case {
    const char* line;
    const char* price;
    const char* base_price;
    const char* points;
  };
  // Worked numbers for the rows below: price = base − points/count, 100 − 10/2 = 95.00; base =
  // price + points/count, 90 + 20/4 = 95.00; points = (base − price) × count, (100 − 95) × 3 =
  // 15.00. With three units, 10 − 1/3 = 9.666… rounds to 9.67.
  const Case cases[] = {
      // base price and bonus given: the price after the bonus per unit
      {R"({"base_price":"100","points":"10","cnt":"2"})", "95.00", "100", "10"},
      // no count: the price is the base price
      {R"({"base_price":"100","points":"10","cnt":"0"})", "100.00", "100", "10"},
      // price and bonus given: the base price; no count, no division
      {R"({"price":"90","points":"20","cnt":"0"})", "90", "90.00", "20"},
      {R"({"price":"90","points":"20","cnt":"4"})", "90", "95.00", "20"},
      // both prices given: the bonus of the line
      {R"({"base_price":"100","price":"95","cnt":"3"})", "95", "100", "15.00"},
      {R"({"base_price":"100","price":"100","cnt":"3"})", "100", "100", "0.00"},
      // rounding to cents, half away from zero
      {R"({"base_price":"10","points":"1","cnt":"3"})", "9.67", "10", "1"},
      // all three given, or too little to derive anything: as read
      {R"({"base_price":"100","price":"95","points":"7","cnt":"3"})", "95", "100", "7"},
      {R"({"points":"7","cnt":"3"})", "", "", "7"},
      {R"({"base_price":"abc","points":"7","cnt":"3"})", "", "abc", "7"},
      // a number too small to tell from 0 counts as not given, like a word
      {R"({"base_price":"100","price":"1e-400","cnt":"2"})", "100.00", "100", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Payment_Input input;
    // The line goes into a one-element "Check" array of the "PayBonus" member.
    ASSERT_EQ(input.readRequest(ParseJson(PayBonus(std::string("{\"Check\":[") + c.line + "]}"))), 0);
    ASSERT_NE(input.member->order->items, nullptr);
    const interface::ui_OrderItem* line = input.member->order->items->at(0);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->price, c.price);
    EXPECT_EQ(line->base_price, c.base_price);
    EXPECT_EQ(line->points, c.points);
  }
}

TEST(PaymentRead, TheReturnTakesItsLinesAsGiven) {
  Rtrn_Input input;
  ASSERT_EQ(
      input.readRequest(ParseJson(R"({"PayReturn":{"Check":[{"base_price":"100","points":"10","cnt":"2"}]}})")),
      0);
  // A return does no completion: price stays empty and points stays "10".
  const interface::ui_OrderItem* line = input.member->order->items->at(0);
  EXPECT_EQ(line->price, "");
  EXPECT_EQ(line->points, "10");
  // Without a price the line gives no "price_after" and adds nothing after the bonus.
  EXPECT_EQ(input.serialize(),
            R"({"Return":{"articul_list":[{"flag_good":"good","pos":"1","price":"100.00","volume":"2.00"}],)"
            R"("cardnum":"","sum":"0.00","sum_bonus":"200.00","sum_stella":"200.00","trnum":""}})"
            "\n");
}

TEST(PaymentRead, LinesKeepTheirPlaceAndTheirFields) {
  Payment_Input input;
  // Non-object elements are skipped but counted. The first object is element 5, so its position is
  // "5"; the second takes "L9" from its own intid.
  ASSERT_EQ(input.readRequest(ParseJson(PayBonus(
                R"({"Check":[5,null,"x",[1],{"art":"7","title":"Tea","flag":1,"payinfo":"p","sum":"3"},)"
                R"({"intid":"L9","pay":"CARD","flag":7}]})"))),
            0);
  const interface::ui_OrderItem_List& lines = *input.member->order->items;
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(ShownOpt(lines.at(0)->intid), "5");
  EXPECT_EQ(lines.at(0)->art, "7");
  EXPECT_EQ(ShownOpt(lines.at(0)->title), "Tea");
  // "pay" falls back to "MIX" when the line gives none.
  EXPECT_EQ(lines.at(0)->pay, "MIX");
  // flag 1 gives kind 2, as for card lines; flag 7 gives no kind.
  EXPECT_EQ(lines.at(0)->kind, 2);
  EXPECT_EQ(ShownOpt(lines.at(0)->payinfo), "p");
  EXPECT_EQ(lines.at(0)->sum, "3");
  EXPECT_EQ(ShownOpt(lines.at(1)->intid), "L9");
  EXPECT_EQ(lines.at(1)->pay, "CARD");
  EXPECT_EQ(lines.at(1)->kind, interface::LINE_KIND_NONE);
  EXPECT_EQ(ShownOpt(lines.at(1)->title), "<none>");

  // "Check" that is no array gives no list at all; an empty one an empty list.
  ASSERT_EQ(input.readRequest(ParseJson(PayBonus(R"({"Check":{"art":"1"}})"))), 0);
  // Unlike a card request, no list exists here at all.
  EXPECT_EQ(input.member->order->items, nullptr);
  ASSERT_EQ(input.readRequest(ParseJson(PayBonus(R"({"Check":[]})"))), 0);
  ASSERT_NE(input.member->order->items, nullptr);
  // An empty list still sends "articul_list":[]. num_check defaults to "1" and sum to "0.00".
  EXPECT_EQ(input.serialize(),
            R"({"PayBonus":{"articul_list":[],"cardnum":"","num_check":"1","sum":"0.00","trnum":""}})"
            "\n");
}

TEST(PaymentRead, RefusalsChangeNothingAndAGoodRequestAfterThemReads) {
  Payment_Input input;
  // Twenty digits is the longest card number accepted; "Offline":"1" sets offline.
  ASSERT_EQ(input.readRequest(ParseJson(PayBonus(R"({"CardNum":"12345678901234567890","Offline":"1"})"))), 0);
  EXPECT_TRUE(input.offline);
  struct Case {
    const char* block;
    int code;
  };
  // Per the rows, a 21-digit card number gives 27. A "PayBonus" that is no object, a "PayReturn"
  // root, an array root or a bare number gives 3. Every refusal leaves the earlier card number and
  // offline flag in place.
  const Case cases[] = {
      {R"({"PayBonus":{"CardNum":"123456789012345678901","Offline":"0"}})", 27},
      {R"({"PayBonus":[{"CardNum":"1"}]})", 3},
      {R"({"PayBonus":null})", 3},
      {R"({"PayBonus":"CardNum"})", 3},
      {R"({"PayReturn":{"CardNum":"1"}})", 3},
      {R"([{"PayBonus":{"CardNum":"1"}}])", 3},
      {R"(7)", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.block);
    EXPECT_EQ(input.readRequest(ParseJson(c.block)), c.code);
    EXPECT_EQ(ShownText(input.getCardNum()), "12345678901234567890");
    EXPECT_TRUE(input.offline);
  }
  // After the refusals a good request reads normally, and CheckNum "3" becomes "trnum".
  ASSERT_EQ(input.readRequest(ParseJson(PayBonus(R"({"CheckNum":"3"})"))), 0);
  EXPECT_EQ(ShownText(input.getCardNum()), "<null>") << "an absent card number is accepted";
  EXPECT_FALSE(input.offline) << "no \"Offline\" reads as online";
  EXPECT_EQ(input.serialize(), R"({"PayBonus":{"cardnum":"","num_check":"1","sum":"0.00","trnum":"3"}})"
                               "\n");

  Payment_Input fresh;
  // A refused first read makes no member at all.
  EXPECT_EQ(fresh.readRequest(ParseJson(PayBonus(R"({"CardNum":"123456789012345678901"})"))), 27);
  EXPECT_EQ(fresh.member, nullptr) << "nothing kept";
}

TEST(PaymentRead, OddMemberShapesReadAsAbsent) {
  Payment_Input input;
  // Shapes that do not fit read as if absent. An array card number gives "". An object GSCount
  // keeps its default "1". An array Transact makes no transaction. A numeric CheckNum 42 becomes
  // "42".
  ASSERT_EQ(
      input.readRequest(ParseJson(PayBonus(
          R"({"CardNum":["1"],"GSCount":{"n":2},"Transact":[{"ID":"1"}],"qr_code":null,"CheckNum":42})"))),
      0);
  EXPECT_EQ(input.member->cardnum, "");
  EXPECT_EQ(ShownOpt(input.member->gscount), "1");
  EXPECT_EQ(input.member->order->transaction, nullptr);
  EXPECT_EQ(input.member->order->trnum, "42");
  // With no transaction there is no location or ID, so there is no order UUID.
  EXPECT_EQ(ShownText(input.getOrderUuid()), "<null>");
}

// ---- The order UUID and the cheque row number ----

TEST(PaymentUuid, AKnownKeyGivesItsRfc4122Uuid) {
  Payment_Input input;
  ASSERT_EQ(input.readRequest(ParseJson(PayBonus(R"({"CheckNum":"9","Transact":{"ID":"77","Location":"12"}})"))),
            0);
  // The key joins Location 12, transaction ID 77 and row number 1, the default when no num_check
  // is given; CheckNum "9" takes no part.
  const std::string uuid = UuidV3("azs=12&trannum=77&numcheck=1");
  // The same UUID is kept on the order and on its transaction.
  EXPECT_EQ(ShownOpt(input.member->order->zakaz), uuid);
  EXPECT_EQ(ShownOpt(input.member->order->transaction->zakaz), uuid);
  EXPECT_EQ(ShownText(input.getOrderUuid()), uuid);
  EXPECT_EQ(ShownText(input.getCheckRownum()), "1");
  EXPECT_EQ(input.member->order->trnum, "77") << "the transaction's id names the cheque";
  EXPECT_EQ(input.member->order->transaction->trnum, "") << "a payment keeps no id in its transaction";
  // The body carries the location as "azs" and the UUID as "zakaz".
  EXPECT_EQ(input.serialize(),
            R"({"PayBonus":{"azs":"12","cardnum":"","num_check":"1","sum":"0.00","trnum":"77","zakaz":")" +
                uuid + "\"}}\n");
}

TEST(PaymentUuid, TheRowNumberFallsBackFromTheTransactionToTheMemberToOne) {
  struct Case {
    const char* member;  // members besides "Transact"
    const char* transact;
    const char* rownum;
  };
  // Per the rows, the transaction's num_check wins, then the member's; when both are empty the row
  // number is "1".
  const Case cases[] = {
      {R"("num_check":"4")", R"({"ID":"77","Location":"12","num_check":"6"})", "6"},
      {R"("num_check":"4")", R"({"ID":"77","Location":"12"})", "4"},
      {R"("num_check":"")", R"({"ID":"77","Location":"12","num_check":""})", "1"},
      {R"("num_check":"007")", R"({"ID":"77","Location":"12"})", "007"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    Payment_Input input;
    ASSERT_EQ(
        input.readRequest(ParseJson(PayBonus(std::string("{") + c.member + ",\"Transact\":" + c.transact + "}"))),
        0);
    // The row number keeps its text as given, so "007" stays "007".
    EXPECT_EQ(ShownText(input.getCheckRownum()), c.rownum);
    // The key re-prints the row number as a number.
    const std::string rownum = std::string(c.rownum) == "007" ? "7" : c.rownum;
    EXPECT_EQ(ShownText(input.getOrderUuid()), UuidV3("azs=12&trannum=77&numcheck=" + rownum));
  }
}

TEST(PaymentUuid, NoUuidWithoutALocationOrANumericId) {
  // The rows lack a Location, have an empty one, or have an ID that is not a number or is eleven
  // digits long. Each gives neither a UUID nor a "zakaz" key.
  const char* const transacts[] = {
      R"({"ID":"77"})",
      R"({"ID":"77","Location":""})",
      R"({"ID":"abc","Location":"12"})",
      R"({"ID":"99999999999","Location":"12"})",
      R"({"Location":"12"})",
  };
  for (const char* transact : transacts) {
    SCOPED_TRACE(transact);
    Payment_Input input;
    ASSERT_EQ(
        input.readRequest(ParseJson(PayBonus(std::string(R"({"CheckNum":"9","Transact":)") + transact + "}"))),
        0);
    // A transaction is still made; only the UUID is missing.
    ASSERT_NE(input.member->order->transaction, nullptr);
    EXPECT_EQ(ShownOpt(input.member->order->zakaz), "<none>");
    EXPECT_EQ(ShownOpt(input.member->order->transaction->zakaz), "<none>");
    EXPECT_EQ(ShownText(input.getOrderUuid()), "<null>");
    const Json::Value body = ParseJson(input.serialize());
    EXPECT_FALSE(body["PayBonus"].isMember("zakaz"));
  }
  // Without "ID" the cheque keeps the POS cheque number.
  Payment_Input input;
  ASSERT_EQ(input.readRequest(ParseJson(PayBonus(R"({"CheckNum":"9","Transact":{"Location":"12"}})"))), 0);
  // The order number stays the POS cheque number.
  EXPECT_EQ(ShownText(input.getOrderNum()), "9");
}

TEST(PaymentUuid, TheConfiguredLocationFillsAnEmptyOneButNamesNoCheque) {
  Payment_Input input;
  // The POS gives a terminal but no location.
  ASSERT_EQ(input.readRequest(ParseJson(PayBonus(R"({"Transact":{"ID":"77","Terminal":"T7"}})"))), 0);
  // completeLocation fills the location only where the read left none, and completeTerminal does
  // not override a terminal the POS gave.
  input.completeLocation("12");
  input.completeTerminal("T1");
  EXPECT_EQ(ShownText(input.getLocation()), "12");
  EXPECT_EQ(ShownText(input.getTerminal()), "T7") << "the POS terminal stands";
  EXPECT_EQ(ShownText(input.getOrderUuid()), "<null>") << "the UUID is made from the values as read";
  // A second completion does not replace the location filled by the first.
  input.completeLocation("13");
  EXPECT_EQ(ShownText(input.getLocation()), "12");
  // A null terminal changes nothing.
  input.completeTerminal(nullptr);
  EXPECT_EQ(ShownText(input.getTerminal()), "T7");
  // The body's "azs" uses the completed location, although the UUID was not made from it.
  EXPECT_EQ(ParseJson(input.serialize())["PayBonus"]["azs"].asString(), "12");

  Payment_Input without;
  ASSERT_EQ(without.readRequest(ParseJson(PayBonus("{}"))), 0);
  // A request without "Transact" has no transaction for the configured location to go into.
  without.completeLocation("12");
  EXPECT_FALSE(without.hasTransaction());
  EXPECT_EQ(ShownText(without.getLocation()), "<null>") << "no transaction is made for it";
}

// ---- Dates ----

TEST(PaymentDates, DatesAreKeptAsFourteenDigitsAndInvalidOnesLeftOut) {
  struct Case {
    const char* given;
    const char* kept;
  };
  // Per the rows, eight digits get six zeros of time and twelve digits get two. Longer strings are
  // cut to fourteen. An impossible day, separators, seven digits or an empty text leave the date
  // out.
  const Case cases[] = {
      {"20240131", "20240131000000"},
      {"202401311230", "20240131123000"},
      {"20240131123059999", "20240131123059"},
      {"20240230", "<null>"},
      {"2024-01-31", "<null>"},
      {"1234567", "<null>"},
      {"", "<null>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    Payment_Input input;
    // The same text goes into DateTime and ShiftDate, so both getters are checked against one
    // expectation.
    ASSERT_EQ(input.readRequest(ParseJson(PayBonus(std::string(R"({"Transact":{"DateTime":")") + c.given +
                                               R"(","ShiftDate":")" + c.given + "\"}}"))),
              0);
    EXPECT_EQ(ShownText(input.getDateTime()), c.kept);
    EXPECT_EQ(ShownText(input.getShiftDate()), c.kept);
  }
}

// ---- Payment: the body ----

TEST(PaymentBody, AFullRequest) {
  Payment_Input input;
  // zero_fill with width 5 pads the article codes "77" and "5" to "00077" and "00005".
  input.zero_fill = true;
  input.id_length = 5;
  ASSERT_EQ(
      input.readRequest(ParseJson(PayBonus(
          R"({"CardNum":"2000111","Card":"C-1","qr_code":"Q1","CheckNum":"9","CheckId":"ck","num_check":"4",)"
          R"("Check":[{"art":"77","title":"Milk","cnt":"2","base_price":"100","points":"10","flag":0},)"
          R"({"art":"5","price":"3","cnt":"1"}],)"
          R"("Transact":{"ID":"77","Location":"12","Terminal":"T1","DateTime":"20240131120000"}})"))),
      0);
  // The first line sends its base price 100.00 as "price" and the completed 100 − 10/2 = 95.00 as
  // "price_after". Its flag 0 marks it "gsm" without prefixing the code. The second line has price
  // 3 and no points, so both of its prices are 3.00. "sum" is the points total, 10.00. "num_check"
  // is GSCount's default "1", while the UUID key uses the member's row number 4. "trnum" is the
  // transaction ID 77, not CheckNum 9.
  EXPECT_EQ(
      input.serialize(),
      R"({"PayBonus":{"articul_list":[)"
      R"({"flag_good":"gsm","id":"00077","pos":"1","price":"100.00","price_after":"95.00","title":"Milk",)"
      R"("volume":"2.00"},{"flag_good":"good","id":"00005","pos":"2","price":"3.00","price_after":"3.00",)"
      R"("volume":"1.00"}],"azs":"12","cardnum":"2000111","num_check":"1","qr_code":"Q1","qr_type":"qr",)"
      R"("sum":"10.00","trnum":"77","zakaz":")" +
          UuidV3("azs=12&trannum=77&numcheck=4") + "\"}}\n");
  EXPECT_EQ(input.request_text, "") << "serialize does not store the body";
}

TEST(PaymentBody, QrDataGoesOnlyWithAQrCode) {
  struct Case {
    const char* member;
    const char* qr_keys;  // the JSON text of "qr_code" and "qr_type", or ""
  };
  // A QR type without a code sends neither key; a code without a type sends type "qr".
  const Case cases[] = {
      {R"({"qr_code":"Q"})", R"("qr_code":"Q","qr_type":"qr",)"},
      {R"({"qr_code":"Q","qr_type":"sbp"})", R"("qr_code":"Q","qr_type":"sbp",)"},
      {R"({"qr_type":"sbp"})", ""},
      {R"({})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    Payment_Input input;
    ASSERT_EQ(input.readRequest(ParseJson(PayBonus(c.member))), 0);
    EXPECT_EQ(input.serialize(), std::string(R"({"PayBonus":{"cardnum":"","num_check":"1",)") + c.qr_keys +
                                     R"("sum":"0.00","trnum":""}})" + "\n");
  }
}

TEST(PaymentBody, TheSumAddsThePointsThatParse) {
  struct Case {
    const char* lines;
    const char* sum;
  };
  // First row: 1.5 + 2.25 = 3.75. Second row: "x" does not parse and adds nothing, so the sum is
  // −1.5, written "-1.50".
  const Case cases[] = {
      {R"([{"points":"1.5","base_price":"10","price":"8.5"},{"points":"2.25","base_price":"5","price":"2.75"}])",
       "3.75"},
      {R"([{"points":"x","base_price":"1","price":"1"},{"points":"-1.5","base_price":"1","price":"1"}])",
       "-1.50"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    Payment_Input input;
    ASSERT_EQ(
        input.readRequest(ParseJson(PayBonus(std::string("{\"GSCount\":\"3\",\"Check\":") + c.lines + "}"))), 0);
    const Json::Value body = ParseJson(input.serialize())["PayBonus"];
    EXPECT_EQ(body.isMember("sum") ? body["sum"].asString() : "<none>", c.sum);
    // getOrderSum gives the same total as the body.
    EXPECT_EQ(input.getOrderSum().isNull() ? "<none>" : input.getOrderSum().str(), c.sum);
    // The body's "num_check" carries GSCount, 3 here.
    EXPECT_EQ(body["num_check"].asString(), "3");
  }
  Payment_Input none;
  EXPECT_TRUE(none.getOrderSum().isNull()) << "no order, no sum";
}

// ---- Amounts that are no finite number ----

// A purchase line with every amount given.
Json::Value FullLine() {
  // The amounts agree: 100 − 10/2 = 95, so completion changes nothing, and a payment and a return
  // read the line alike.
  return ParseJson(R"({"art":"1","price":"95","base_price":"100","cnt":"2","points":"10"})");
}

// `count` copies of the line `line` (JSON text).
Json::Value Repeated(const char* line, int count) {
  // Used to build enough lines that a total overflows although each line stays finite.
  Json::Value lines(Json::arrayValue);
  for (int i = 0; i < count; ++i) lines.append(ParseJson(line));
  return lines;
}

// The request block of `root` ("PayBonus" or "PayReturn") for card `card`
// with the lines `lines`.
Json::Value Purchase(const char* root, const char* card, const Json::Value& lines, const char* offline) {
  // Offline is passed as text, "1" or "0", as the POS sends it.
  Json::Value block(Json::objectValue);
  Json::Value& member = block[root];
  member["CardNum"] = card;
  member["Offline"] = offline;
  member["Check"] = lines;
  return block;
}

// A good request, then `lines`, which read as `code`: a refusal leaves the
// good request in place; then another good request reads, and its body
// carries every total of its family (`sums`).
template <class Input>
void ReadBetweenGoodOnes(const char* root, const Json::Value& lines, int code,
                         std::initializer_list<const char*> sums) {
  Json::Value good(Json::arrayValue);
  // Card "11" with Offline "1" marks the first good read, so a refusal can be checked to have left
  // it in place.
  good.append(FullLine());
  Input input;
  ASSERT_EQ(input.readRequest(Purchase(root, "11", good, "1")), 0);
  // The second read uses card "22" and Offline "0", both different, so any change it made would
  // show.
  ASSERT_EQ(input.readRequest(Purchase(root, "22", lines, "0")), code);
  if (code != 0) {
    EXPECT_EQ(ShownText(input.getCardNum()), "11") << "a refused request changes nothing";
    EXPECT_TRUE(input.offline);
    ASSERT_NE(input.member->order->items, nullptr);
    EXPECT_EQ(input.member->order->items->size(), 1u);
  }
  ASSERT_EQ(input.readRequest(Purchase(root, "33", good, "0")), 0);
  const Json::Value body = ParseJson(input.serialize());
  // The body has exactly one root member, "PayBonus" or "Return", and begin() reaches it.
  ASSERT_EQ(body.size(), 1u);
  for (const char* sum : sums) {
    EXPECT_TRUE(body.begin()->isMember(sum)) << sum << " missing from " << input.serialize();
  }
  // Card "33" shows that the last good read replaced the first.
  EXPECT_EQ((*body.begin())["cardnum"].asString(), "33");
}

TEST(PurchaseAmounts, AnAmountThatIsNoFiniteNumberRefusesTheRequest) {
  struct Case {
    std::string what;
    Json::Value lines;
    int payment;  // what a payment reads it as
    int rtrn;     // and a return
  };
  std::vector<Case> cases;
  // Each amount the POS gives, as a text that reads as a number but is none
  // an amount can be: overflow, not-a-number, infinities.
  for (const char* key : {"price", "base_price", "cnt", "points"}) {
    // Each text reads as a double that is infinite or not a number: 1e400 and 1e999999 overflow,
    // and "  INFINITY" is read despite its leading spaces.
    for (const char* value : {"1e400", "nan", "inf", "-inf", "1e999999", "  INFINITY"}) {
      Json::Value line = FullLine();
      line[key] = value;
      Json::Value lines(Json::arrayValue);
      lines.append(line);
      // Both the payment and the return refuse each such line with 3.
      cases.push_back({std::string(key) + "=" + value, lines, 3, 3});
    }
  }
  // Each finite, but a total overflows: the payment's sum of points...
  cases.push_back({"points 1e308 twice",
                   ParseJson(R"([{"price":"1","base_price":"1","points":"1e308","cnt":"1"},)"
                             R"({"price":"1","base_price":"1","points":"1e308","cnt":"1"}])"),
                   3, 3});
  // ... the total of one line ...
  cases.push_back({"price 1e308 times 10",
                   ParseJson(R"([{"price":"1e308","base_price":"1","points":"1","cnt":"10"}])"), 3, 3});
  cases.push_back({"base price 1e308 times 10",
                   ParseJson(R"([{"price":"1","base_price":"1e308","points":"1","cnt":"10"}])"), 3, 3});
  // ... and, with every line's total in range, each of the three totals of
  // the lines alone: after the bonus (the return's and the commit's "sum"),
  // before it ("sum_stella"), and the bonus (the undo's "sum").
  cases.push_back({"total after the bonus alone",
                   Repeated(R"({"price":"1.5e306","base_price":"1.4e306","points":"0","cnt":"1"})", 120), 3, 3});
  cases.push_back({"total before the bonus alone",
                   Repeated(R"({"price":"1.4e306","base_price":"1.5e306","points":"0","cnt":"1"})", 120), 3, 3});
  cases.push_back({"bonus total alone",
                   Repeated(R"({"price":"-5e305","base_price":"5e305","points":"0","cnt":"1"})", 180), 3, 3});
  // A payment derives a missing price part; one past the range refuses it.
  // A return takes the line as given: its totals stay finite.
  cases.push_back({"derived price past the range",
                   ParseJson(R"([{"base_price":"1","points":"1e300","cnt":"1e-10"}])"), 3, 0});
  cases.push_back({"derived price times the count past the range",
                   ParseJson(R"([{"base_price":"1e308","cnt":"2"}])"), 3, 3});
  // Texts that are no number, or a number too small to tell from 0, keep
  // reading as 0.
  cases.push_back({"no numbers and an underflow",
                   ParseJson(R"([{"price":"abc","base_price":"","points":"1e-400","cnt":"x"}])"), 0, 0});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A payment sends one total, "sum"; a return sends three.
    ReadBetweenGoodOnes<Payment_Input>("PayBonus", c.lines, c.payment, {"sum"});
    ReadBetweenGoodOnes<Rtrn_Input>("PayReturn", c.lines, c.rtrn, {"sum", "sum_stella", "sum_bonus"});
  }
}

// ---- The journal view ----

TEST(PaymentJournal, TheGettersOfAReadRequest) {
  Payment_Input input;
  ASSERT_EQ(input.readRequest(
                ParseJson(PayBonus(R"({"CardNum":"5","qr_code":"Q","qr_type":"mf","CheckNum":"9","Offline":"Y",)"
                               R"("Transact":{"Location":"12","shift":"3","DateTime":"20240131"}})"))),
            0);
  EXPECT_TRUE(input.hasOrder());
  EXPECT_TRUE(input.hasTransaction());
  // Offline "Y" reads as true.
  EXPECT_TRUE(input.offline);
  EXPECT_EQ(ShownText(input.getCardNum()), "5");
  EXPECT_EQ(ShownText(input.getQRCode()), "Q");
  EXPECT_EQ(ShownText(input.getQRType()), "mf");
  EXPECT_EQ(ShownText(input.getChequeNum()), "9");
  // Without a transaction ID, the order number is CheckNum "9".
  EXPECT_EQ(ShownText(input.getOrderNum()), "9");
  // A payment keeps no transaction ID, unlike a return.
  EXPECT_EQ(ShownText(input.getTransactionId()), "<null>");
  EXPECT_EQ(ShownText(input.getShift()), "3");
  EXPECT_EQ(ShownText(input.getTerminal()), "<null>");
  // The eight-digit DateTime is kept with six zeros of time.
  EXPECT_EQ(ShownText(input.getDateTime()), "20240131000000");
  EXPECT_EQ(ShownText(input.getOrigCheckRownum()), "<null>");

  // A fresh input answers every getter with null.
  Payment_Input fresh;
  // The getters return const char*, and a fresh input gives nullptr from each one listed.
  for (const char* text :
       {fresh.getOrderUuid(), fresh.getCheckRownum(), fresh.getCardNum(), fresh.getOrderNum(),
        fresh.getQRCode(), fresh.getQRType(), fresh.getDateTime(), fresh.getLocation()}) {
    EXPECT_EQ(text, nullptr);
  }
  EXPECT_FALSE(fresh.hasOrder());
}

// ---- Return ----

std::string PayReturn(const std::string& member) { return "{\"PayReturn\":" + member + "}"; }

TEST(ReturnBody, AFullRequestWithItsTransactionBlock) {
  Rtrn_Input input;
  ASSERT_EQ(input.readRequest(ParseJson(PayReturn(
                R"({"CardNum":"2000111","CheckNum":"9","num_check_ret":"3",)"
                R"("Check":[{"art":"77","cnt":"2","price":"95","base_price":"100"},)"
                R"({"art":"8","cnt":"1","price":"10","base_price":"10"}],)"
                R"("Transact":{"ID":"80","Location":"12","DateTime":"20240305070509","ShiftDate":"20240304",)"
                R"("shift":"17","num_check":"2"},"OrigTransact":{"ID":"5"}})"))),
            0);
  // sum is 95 × 2 + 10 = 200.00, sum_stella is 100 × 2 + 10 = 210.00, and sum_bonus is their
  // difference, 10.00. Dates go out as day.month.year and hour:minute:second; the shift date
  // carries no time, so shift_time is 00:00:00. "num_check" is the transaction's 2, which also
  // enters the UUID key. "num_check_ret" is the member's 3, "trnum_ret" is the earlier sale's ID
  // 5, and "reader" defaults to "1" without a Terminal.
  EXPECT_EQ(
      input.serialize(),
      R"({"Return":{"articul_list":[)"
      R"({"flag_good":"good","id":"77","pos":"1","price":"100.00","price_after":"95.00","volume":"2.00"},)"
      R"({"flag_good":"good","id":"8","pos":"2","price":"10.00","price_after":"10.00","volume":"1.00"}],)"
      R"("azs":"12","cardnum":"2000111","event_date":"05.03.2024","event_time":"07:05:09","num_check":"2",)"
      R"("num_check_ret":"3","reader":"1","shift_date":"04.03.2024","shift_num":"17","shift_time":"00:00:00",)"
      R"("sum":"200.00","sum_bonus":"10.00","sum_stella":"210.00","trnum":"80","trnum_ret":"5","zakaz":")" +
          UuidV3("azs=12&trannum=80&numcheck=2") + "\"}}\n");
  EXPECT_EQ(ShownText(input.getTransactionId()), "80") << "a return keeps its transaction's id";
  EXPECT_EQ(ShownText(input.getOrigCheckRownum()), "3");
  EXPECT_EQ(ShownText(input.getOrigOrderUuid()), "<null>") << "the earlier sale gets no UUID";
  EXPECT_EQ(ShownText(input.getCheckRownum()), "2");
}

TEST(ReturnBody, TheEarlierSaleAndTheReaderAsGiven) {
  Rtrn_Input input;
  ASSERT_EQ(
      input.readRequest(ParseJson(PayReturn(
          R"({"num_check":"8","num_check_ret":"3","Transact":{"ID":"80","Location":"12","Terminal":"T2",)"
          R"("ShiftDate":"20240230"},"OrigTransact":{"ID":"5","num_check":"4","Location":"11","operID":"o"}})"))),
      0);
  ASSERT_NE(input.orig, nullptr);
  EXPECT_EQ(input.orig->trnum, "5");
  EXPECT_EQ(input.orig->location, "11");
  EXPECT_EQ(ShownOpt(input.orig->oper_id), "o");
  // The earlier sale has an ID, a location and a num_check, yet gets no UUID.
  EXPECT_EQ(ShownOpt(input.orig->zakaz), "<none>");
  const Json::Value body = ParseJson(input.serialize())["Return"];
  // The transaction's Terminal is sent as "reader".
  EXPECT_EQ(body["reader"].asString(), "T2");
  EXPECT_EQ(body["num_check"].asString(), "8") << "the member's row number";
  EXPECT_EQ(body["num_check_ret"].asString(), "4") << "the earlier sale's own row number";
  EXPECT_FALSE(body.isMember("shift_date")) << "an invalid shift date is left out";
  EXPECT_FALSE(body.isMember("shift_time"));
  EXPECT_FALSE(body.isMember("event_date"));

  // A later request without "OrigTransact" refers to no earlier sale.
  ASSERT_EQ(input.readRequest(ParseJson(PayReturn(R"({"Transact":{"ID":"81","Location":"12"}})"))), 0);
  // orig is reset by the new read, although the previous read had set it.
  EXPECT_EQ(input.orig, nullptr);
  EXPECT_FALSE(ParseJson(input.serialize())["Return"].isMember("trnum_ret"));
}

TEST(ReturnBody, NoTransactionBlockWithoutTransactEvenWithAnEarlierSale) {
  Rtrn_Input input;
  ASSERT_EQ(
      input.readRequest(ParseJson(PayReturn(R"({"CardNum":"1","CheckNum":"9","OrigTransact":{"ID":"5"}})"))), 0);
  ASSERT_NE(input.orig, nullptr);
  // Without Transact the body has no azs, dates, row numbers, zakaz or trnum_ret, and trnum falls
  // back to CheckNum 9.
  EXPECT_EQ(input.serialize(),
            R"({"Return":{"cardnum":"1","sum":"0.00","sum_bonus":"0.00","sum_stella":"0.00","trnum":"9"}})"
            "\n");
}

TEST(ReturnBody, TotalsRoundEachLineToCents) {
  struct Case {
    const char* lines;
    const char* sum;
    const char* sum_stella;
    const char* sum_bonus;
  };
  // Each line is rounded to cents before adding. 0.333 × 3 = 0.999 gives 1.00; with no base price,
  // sum_stella is 0.00, so the bonus is −1.00. Each 0.005 line rounds to 0.01, so two give 0.02.
  // Texts that do not parse count as 0.
  const Case cases[] = {
      {R"([{"price":"95","base_price":"100","cnt":"2"},{"price":"10","base_price":"10","cnt":"1"}])",
       "200.00", "210.00", "10.00"},
      {R"([{"price":"0.333","cnt":"3"}])", "1.00", "0.00", "-1.00"},
      {R"([{"price":"0.005","base_price":"0.005","cnt":"1"},{"price":"0.005","base_price":"0.005","cnt":"1"}])",
       "0.02", "0.02", "0.00"},
      {R"([{"price":"x","base_price":"5","cnt":"y"}])", "0.00", "0.00", "0.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    Rtrn_Input input;
    ASSERT_EQ(input.readRequest(ParseJson(PayReturn(std::string("{\"Check\":") + c.lines + "}"))), 0);
    const Json::Value body = ParseJson(input.serialize())["Return"];
    EXPECT_EQ(body["sum"].asString(), c.sum);
    EXPECT_EQ(body["sum_stella"].asString(), c.sum_stella);
    EXPECT_EQ(body["sum_bonus"].asString(), c.sum_bonus);
  }
}

TEST(ReturnRead, APaymentMemberIsNoReturn) {
  Rtrn_Input input;
  // A return reads only a "PayReturn" root; a "PayBonus" or "Return" root is refused with 3 and no
  // member is made.
  EXPECT_EQ(input.readRequest(ParseJson(PayBonus(R"({"CardNum":"1"})"))), 3);
  EXPECT_EQ(input.readRequest(ParseJson(R"({"Return":{"CardNum":"1"}})")), 3);
  EXPECT_EQ(input.member, nullptr);
  EXPECT_EQ(input.readRequest(ParseJson(PayReturn(R"({"CardNum":"123456789012345678901"})"))), 27);
  // An OrigTransact that is no object is accepted but gives no earlier sale.
  ASSERT_EQ(input.readRequest(ParseJson(PayReturn(R"({"OrigTransact":[{"ID":"5"}]})"))), 0);
  EXPECT_EQ(input.orig, nullptr) << "an earlier sale that is no object is none";
}

// ---- The proxy calls ----

TEST(PaymentProxy, PostsTheBodyAndReadsTheAnswer) {
  ScriptedCentre centre;
  ASSERT_TRUE(centre.start());
  centre.answer(R"({"PayBonus":{"err":"0","errmsg":"OK","message":"Bonus 10"}})");
  CtxPtr ctx = NewCtx(centre.url());
  Payment_Proxy proxy(ctx.get());
  Payment_Input input;
  ASSERT_EQ(input.readRequest(ParseJson(PayBonus(R"({"CardNum":"7","CheckNum":"1"})"))), 0);
  Payment_Output output;

  // getPaymentProc posts the body once, keeps it in request_text, and reads err, errmsg and
  // message from the answer's "PayBonus" object.
  EXPECT_EQ(proxy.getPaymentProc(&input, &output), 0);
  // "trnum" comes from CheckNum 1, and "num_check" is GSCount's default 1.
  const std::string body = R"({"PayBonus":{"cardnum":"7","num_check":"1","sum":"0.00","trnum":"1"}})"
                           "\n";
  EXPECT_EQ(input.request_text, body);
  ASSERT_EQ(centre.bodies().size(), 1u);
  EXPECT_EQ(centre.bodies()[0], body);
  EXPECT_EQ(output.err, "0");
  EXPECT_EQ(output.errmsg, "OK");
  EXPECT_EQ(output.message, "Bonus 10");
}

TEST(PaymentProxy, AnswersThatAreNoObjectOrMissTheRoot) {
  ScriptedCentre centre;
  ASSERT_TRUE(centre.start());
  struct Case {
    const char* answer;
    int code;
  };
  // Per the rows, valid JSON that is no object gives 5, like text that is no JSON. An empty answer
  // gives 14, and a root without a "PayBonus" object gives 3.
  const Case cases[] = {
      {"[1]", 5},
      {"5", 5},
      {"null", 5},
      {"not json", 5},
      {"", 14},
      {R"({"Return":{"err":"0"}})", 3},
      {R"({"PayBonus":"0"})", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    centre.answer(c.answer);
    CtxPtr ctx = NewCtx(centre.url(), 1);
    Payment_Proxy proxy(ctx.get());
    Payment_Input input;
    ASSERT_EQ(input.readRequest(ParseJson(PayBonus("{}"))), 0);
    Payment_Output output;
    EXPECT_EQ(proxy.getPaymentProc(&input, &output), c.code);
    // err holds the returned code as text, and message stays empty.
    EXPECT_EQ(output.err, std::to_string(c.code));
    EXPECT_EQ(output.message, "");
  }
}

TEST(ReturnProxy, TheAnswerRootIsReturn) {
  ScriptedCentre centre;
  ASSERT_TRUE(centre.start());
  CtxPtr ctx = NewCtx(centre.url());
  Rtrn_Proxy proxy(ctx.get());
  Rtrn_Input input;
  ASSERT_EQ(input.readRequest(ParseJson(PayReturn(R"({"CardNum":"7"})"))), 0);

  centre.answer(R"({"PayReturn":{"err":"0"}})");
  Rtrn_Output wrong;
  // A "PayReturn" root is refused with 3, since the return answer must carry "Return".
  EXPECT_EQ(proxy.getReturnProc(&input, &wrong), 3);

  centre.answer(R"({"Return":{"err":"12","errmsg":"no sale"}})");
  CtxPtr again = NewCtx(centre.url());
  Rtrn_Proxy second(again.get());
  Rtrn_Output output;
  // The centre's code 12 goes into err while the call itself returns 0.
  EXPECT_EQ(second.getReturnProc(&input, &output), 0) << "the runner judges the centre's own code";
  EXPECT_EQ(output.err, "12");
  EXPECT_EQ(output.errmsg, "no sale");
  const std::vector<std::string> bodies = centre.bodies();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0], bodies[1]) << "the body is built once and sent again unchanged";
  // A null output gives 13 on the first proxy too.
  EXPECT_EQ(proxy.getReturnProc(&input, nullptr), 13);
}

}  // namespace

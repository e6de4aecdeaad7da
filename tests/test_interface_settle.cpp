// Commit and undo messages and the copy from the kept payment or return
// request into them: what a commit or undo reads of its own, the copy
// rules of each kind of source, the bodies built from the copy, the journal
// view through the shared input interface, and the proxy calls.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "interface/commits.h"
#include "interface/message_fields.h"
#include "interface/payment.h"
#include "interface/rtrn.h"
#include "interface/undo.h"
#include "interface/ws_ctx.h"
#include "runner/kept_copy.h"
#include "support/json_text.h"
#include "support/scripted_centre.h"
#include "support/ws_ctx_fixture.h"
#include "util/json_value.h"

namespace {

using interface::JournalledInput;
using interface::SettleInput;
using interface::commits::Commit_Input;
using interface::commits::Commit_Output;
using interface::commits::Commit_Proxy;
using interface::payment::Payment_Input;
using interface::rtrn::Rtrn_Input;
using interface::undo::Undo_Input;
using interface::undo::Undo_Output;
using interface::undo::Undo_Proxy;

// A kept payment and a kept return, read from the POS.
const char kPayment[] =
    R"({"PayBonus":{"CardNum":"2000111","Card":"C-1","qr_code":"Q1","qr_type":"sbp","GSCount":"2",)"
    R"("CheckNum":"9","CheckId":"ck","Offline":"1",)"
    R"("Check":[{"art":"77","title":"Milk","cnt":"2","base_price":"100","price":"95","payinfo":"pi","flag":0},)"
    R"(5,{"art":"8","cnt":"1","base_price":"10","price":"10","pay":"CARD"}],)"
    R"("Transact":{"ID":"77","Location":"12","Terminal":"T1","DateTime":"20240305070509","shift":"4",)"
    R"("ShiftDate":"20240304","operID":"op","operFIO":"Ivanov","num_check":"2"}}})";

const char kReturn[] =
    R"({"PayReturn":{"CardNum":"2000111","CheckNum":"9","num_check_ret":"3",)"
    R"("Check":[{"art":"77","cnt":"2","price":"95","base_price":"100"},{"art":"8","cnt":"1","price":"10","base_price":"10"}],)"
    R"("Transact":{"ID":"80","Location":"12","DateTime":"20240305070509","num_check":"2"},)"
    R"("OrigTransact":{"ID":"5","Location":"11","DateTime":"20240101"}}})";

// The POS members of the settling commands.
const char kCommit[] = R"({"Commit":{"CardNum":"3000222","Card":"C-2","CheckNum":"1","CheckId":"x"}})";
const char kUndo[] = R"({"Undo":{"CardNum":"3000222","Card":"C-2","CheckNum":"1","CheckId":"x"}})";

// ASSERT_EQ inside this helper ends only the helper, not the calling test, so the caller keeps
// running after a failed read. The failure message carries the request text.
template <class Input>
void ReadOk(Input* input, const char* text) {
  ASSERT_EQ(input->readRequest(ParseJson(text)), 0) << text;
}

// ---- What a commit or undo reads of its own ----

TEST(SettleRead, OnlyTheCardAndTheCheque) {
  // oper_type is set before the read. The last check shows that readRequest keeps it, so the
  // runner can set the settled kind first.
  Commit_Input commit;
  commit.oper_type = interface::SETTLES_RETURN;
  ReadOk(&commit,
         R"({"Commit":{"CardNum":"1","Card":"C","CheckNum":"9","CheckId":"ck","qr_code":"Q","Offline":"1",)"
         R"("Check":[{"art":"1"}],"Transact":{"ID":"7","Location":"12"},"OrigTransact":{"ID":"5"}}})");
  ASSERT_NE(commit.member, nullptr);
  EXPECT_EQ(commit.member->cardnum, "1");
  EXPECT_EQ(commit.member->card, "C");
  EXPECT_EQ(commit.member->qr_code, "") << "the QR data comes from the kept request";
  // There is no GSCount in the block, yet the count still reads as "1".
  EXPECT_EQ(ShownOpt(commit.member->gscount), "1");
  ASSERT_NE(commit.member->order, nullptr);
  EXPECT_EQ(commit.member->order->trnum, "9");
  EXPECT_EQ(commit.member->order->check_id, "ck");
  EXPECT_EQ(commit.member->order->items, nullptr);
  EXPECT_EQ(commit.member->order->transaction, nullptr);
  EXPECT_EQ(commit.orig, nullptr);
  EXPECT_TRUE(commit.offline);
  EXPECT_EQ(commit.oper_type, interface::SETTLES_RETURN) << "set by the runner before the read";
}

// Both a commit and an undo read each block. A 21-digit card number gives 27 in the reader's own
// family and 3 in the other. A non-object block, a missing block and a non-object root give 3.
// Empty blocks are accepted with 0, even with a non-string CheckNum.
TEST(SettleRead, RefusalsOfBothFamilies) {
  struct Case {
    const char* block;
    int commit;
    int undo;
  };
  const Case cases[] = {
      {R"({"Commit":{"CardNum":"123456789012345678901"}})", 27, 3},
      {R"({"Undo":{"CardNum":"123456789012345678901"}})", 3, 27},
      {R"({"Commit":["CardNum"],"Undo":7})", 3, 3},
      {R"({"PayBonus":{"CardNum":"1"}})", 3, 3},
      {R"([])", 3, 3},
      {R"({"Commit":{},"Undo":{"CheckNum":[]}})", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.block);
    Commit_Input commit;
    Undo_Input undo;
    EXPECT_EQ(commit.readRequest(ParseJson(c.block)), c.commit);
    EXPECT_EQ(undo.readRequest(ParseJson(c.block)), c.undo);
    // member is expected to be set exactly when the read returned 0, so a refused read leaves no
    // partial member behind.
    EXPECT_EQ(commit.member != nullptr, c.commit == 0);
    EXPECT_EQ(undo.member != nullptr, c.undo == 0);
  }
  // An empty Undo block is read without error and gives an empty card number and cheque number.
  Undo_Input undo;
  ReadOk(&undo, R"({"Undo":{}})");
  EXPECT_EQ(undo.member->order->trnum, "") << "no cheque number until the runner copies one";
  EXPECT_EQ(undo.member->cardnum, "");
}

TEST(SettleRead, DefaultsAndTheirReset) {
  // ws_default puts both the settled kind and the event time back to their fresh values, and it
  // accepts a null argument.
  Undo_Input undo;
  EXPECT_EQ(undo.oper_type, interface::SETTLES_NOTHING);
  EXPECT_EQ(undo.event_time, "");
  undo.oper_type = interface::SETTLES_PAYMENT;
  undo.event_time = "20240305101010";
  undo.ws_default(nullptr);
  EXPECT_EQ(undo.oper_type, interface::SETTLES_NOTHING);
  EXPECT_EQ(undo.event_time, "");
}

// ---- The copy rules ----

TEST(KeptCopy, NullPartsAndASourceWithoutMember) {
  // The four copy functions check their arguments the same way. A null source gives 14 and a null
  // target gives 18. With both null the result is 14, so the source is checked first.
  Payment_Input payment;
  Rtrn_Input rtrn;
  Commit_Input commit;
  Undo_Input undo;
  EXPECT_EQ(copyCommitPaym(nullptr, &commit), 14);
  EXPECT_EQ(copyCommitRtrn(nullptr, &commit), 14);
  EXPECT_EQ(copyUndoPaym(nullptr, &undo), 14);
  EXPECT_EQ(copyUndoRtrn(nullptr, &undo), 14);
  EXPECT_EQ(copyCommitPaym(&payment, nullptr), 18);
  EXPECT_EQ(copyCommitRtrn(&rtrn, nullptr), 18);
  EXPECT_EQ(copyUndoPaym(&payment, nullptr), 18);
  EXPECT_EQ(copyUndoRtrn(&rtrn, nullptr), 18);
  EXPECT_EQ(copyCommitPaym(nullptr, nullptr), 14);

  // A source that read nothing (its request was refused) copies nothing.
  EXPECT_EQ(payment.readRequest(ParseJson(R"({"PayBonus":{"CardNum":"123456789012345678901"}})")), 27);
  payment.offline = true;
  payment.zero_fill = true;
  ReadOk(&commit, kCommit);
  EXPECT_EQ(copyCommitPaym(&payment, &commit), 0);
  EXPECT_FALSE(commit.offline);
  EXPECT_FALSE(commit.zero_fill);
  EXPECT_EQ(commit.member->cardnum, "3000222");
  EXPECT_EQ(commit.member->order->trnum, "1");
  // A return that never read anything is also copied with result 0, and the undo, never read
  // either, keeps its null member.
  EXPECT_EQ(copyUndoRtrn(&rtrn, &undo), 0);
  EXPECT_EQ(undo.member, nullptr);
}

// The card fields: a payment's only where it has them, a return's always.
TEST(KeptCopy, CardFieldsFromAPaymentWhenNotEmptyFromAReturnAlways) {
  struct Case {
    const char* source;  // a payment or return member without card fields, or with them
    bool from_return;
    const char* cardnum;
    const char* card;
  };
  // Without card fields, a payment leaves the POS's card (3000222, C-2) while a return clears it
  // to empty. With card fields, both kinds overwrite it.
  const Case cases[] = {
      {R"({"PayBonus":{"CheckNum":"9"}})", false, "3000222", "C-2"},
      {R"({"PayBonus":{"CardNum":"2000111","Card":"C-1","CheckNum":"9"}})", false, "2000111", "C-1"},
      {R"({"PayReturn":{"CheckNum":"9"}})", true, "", ""},
      {R"({"PayReturn":{"CardNum":"2000111","Card":"C-1","CheckNum":"9"}})", true, "2000111", "C-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    Commit_Input commit;
    Undo_Input undo;
    ReadOk(&commit, kCommit);
    ReadOk(&undo, kUndo);
    if (c.from_return) {
      Rtrn_Input source;
      ReadOk(&source, c.source);
      EXPECT_EQ(copyCommitRtrn(&source, &commit), 0);
      EXPECT_EQ(copyUndoRtrn(&source, &undo), 0);
    } else {
      Payment_Input source;
      ReadOk(&source, c.source);
      EXPECT_EQ(copyCommitPaym(&source, &commit), 0);
      EXPECT_EQ(copyUndoPaym(&source, &undo), 0);
    }
    // Both targets are checked through the shared JournalledInput base, which exposes member for
    // commits and undos alike.
    for (const JournalledInput* target :
         {static_cast<const JournalledInput*>(&commit), static_cast<const JournalledInput*>(&undo)}) {
      EXPECT_EQ(target->member->cardnum, c.cardnum);
      EXPECT_EQ(target->member->card, c.card);
      EXPECT_EQ(target->member->order->trnum, "9") << "the cheque number is copied always";
      EXPECT_EQ(target->member->order->check_id, "") << "also when empty";
    }
  }
}

TEST(KeptCopy, QrDataAndTheCountFollowTheSameRules) {
  Payment_Input payment;
  // The payment's QR data follow the payment's card rule: an empty source value leaves the
  // target's own, while its count of 4 is copied.
  ReadOk(&payment, R"({"PayBonus":{"GSCount":"4"}})");
  Commit_Input commit;
  ReadOk(&commit, kCommit);
  commit.member->qr_code = "POS-Q";
  commit.member->qr_type = "POS-T";
  ASSERT_EQ(copyCommitPaym(&payment, &commit), 0);
  EXPECT_EQ(commit.member->qr_code, "POS-Q");
  EXPECT_EQ(commit.member->qr_type, "POS-T");
  EXPECT_EQ(ShownOpt(commit.member->gscount), "4");

  // A return overwrites the QR data even with empty strings. Its count is reset to absent here, so
  // the target must keep the earlier 4.
  Rtrn_Input rtrn;
  ReadOk(&rtrn, R"({"PayReturn":{}})");
  rtrn.member->gscount.reset();
  ASSERT_EQ(copyCommitRtrn(&rtrn, &commit), 0);
  EXPECT_EQ(commit.member->qr_code, "");
  EXPECT_EQ(commit.member->qr_type, "");
  EXPECT_EQ(ShownOpt(commit.member->gscount), "4") << "a source without a count leaves the target's";
}

TEST(KeptCopy, EverythingOfAPaymentIsCopiedDeeply) {
  // The source is held by unique_ptr so it can be destroyed right after the copy. Every later
  // check then reads only what the undo owns.
  auto source = std::make_unique<Payment_Input>();
  // zero_fill and id_length are set on the source before its read. The copy carries both, with
  // offline coming from the block's "Offline":"1".
  source->zero_fill = true;
  source->id_length = 6;
  ReadOk(source.get(), kPayment);
  Undo_Input undo;
  ReadOk(&undo, kUndo);
  ASSERT_EQ(copyUndoPaym(source.get(), &undo), 0);
  // The UUID is taken before the source is destroyed. Both the copied order and its transaction
  // must hold this same text.
  const std::string uuid = ShownText(source->getOrderUuid());
  source.reset();  // nothing of the copy may refer into the source

  EXPECT_TRUE(undo.offline);
  EXPECT_TRUE(undo.zero_fill);
  EXPECT_EQ(undo.id_length, 6u);
  const interface::ui_Order& order = *undo.member->order;
  EXPECT_EQ(order.trnum, "77");
  EXPECT_EQ(order.check_id, "ck");
  EXPECT_EQ(ShownOpt(order.zakaz), uuid);
  ASSERT_NE(order.items, nullptr);
  ASSERT_EQ(order.items->size(), 2u);
  // The source's Check array holds an object, the number 5 and an object. The 5 gives no line, so
  // two lines remain, yet intid counts array positions: 1 for the first line, 3 for the second.
  const interface::ui_OrderItem& first = *order.items->at(0);
  EXPECT_EQ(ShownOpt(first.intid), "1");
  EXPECT_EQ(ShownOpt(first.title), "Milk");
  EXPECT_EQ(ShownOpt(first.payinfo), "pi");
  EXPECT_EQ(first.kind, interface::LINE_KIND_GSM);
  EXPECT_EQ(first.art, "77");
  EXPECT_EQ(first.cnt, "2");
  EXPECT_EQ(first.price, "95");
  EXPECT_EQ(first.base_price, "100");
  // The expected points fit (base_price − price) × cnt = (100 − 95) × 2 = 10, written with two
  // decimals.
  EXPECT_EQ(first.points, "10.00");
  EXPECT_EQ(first.pay, "MIX");
  EXPECT_EQ(ShownOpt(order.items->at(1)->intid), "3");
  EXPECT_EQ(order.items->at(1)->pay, "CARD");
  EXPECT_EQ(ShownOpt(order.items->at(1)->title), "<none>");

  ASSERT_NE(order.transaction, nullptr);
  const interface::ui_Transaction& transaction = *order.transaction;
  EXPECT_EQ(transaction.trnum, "") << "a payment's transaction has no id";
  EXPECT_EQ(transaction.location, "12");
  EXPECT_EQ(transaction.terminal, "T1");
  EXPECT_EQ(transaction.num_check, "2");
  EXPECT_EQ(ShownOpt(transaction.date_time), "20240305070509");
  EXPECT_EQ(ShownOpt(transaction.shift), "4");
  // The eight-digit ShiftDate is padded with six zeros to the fourteen-digit form that date_time
  // uses.
  EXPECT_EQ(ShownOpt(transaction.shift_date), "20240304000000");
  EXPECT_EQ(ShownOpt(transaction.oper_id), "op");
  EXPECT_EQ(ShownOpt(transaction.oper_fio), "Ivanov");
  EXPECT_EQ(ShownOpt(transaction.zakaz), uuid);
  EXPECT_EQ(undo.orig, nullptr);

  // What the runner journals, through the shared interface.
  const JournalledInput& view = undo;
  // The getters give the copied values. getTransactionId is null for a payment, and getCheckRownum
  // returns the transaction's num_check.
  EXPECT_EQ(ShownText(view.getOrderUuid()), uuid);
  EXPECT_EQ(ShownText(view.getCheckRownum()), "2");
  EXPECT_EQ(ShownText(view.getChequeNum()), "77");
  EXPECT_EQ(ShownText(view.getTransactionId()), "<null>");
  EXPECT_EQ(ShownText(view.getDateTime()), "20240305070509");
  EXPECT_EQ(ShownText(view.getLocation()), "12");
  EXPECT_EQ(ShownText(view.getTerminal()), "T1");
  EXPECT_EQ(ShownText(view.getShift()), "4");
  EXPECT_EQ(ShownText(view.getShiftDate()), "20240304000000");
}

// The return's OrigTransact becomes the commit's orig. Its ID gives trnum, the return's
// num_check_ret gives num_check, and its eight-digit DateTime is padded to fourteen digits.
TEST(KeptCopy, AReturnBringsItsEarlierSale) {
  Rtrn_Input rtrn;
  ReadOk(&rtrn, kReturn);
  Commit_Input commit;
  ReadOk(&commit, kCommit);
  ASSERT_EQ(copyCommitRtrn(&rtrn, &commit), 0);
  ASSERT_NE(commit.orig, nullptr);
  EXPECT_EQ(commit.orig->trnum, "5");
  EXPECT_EQ(commit.orig->num_check, "3");
  EXPECT_EQ(commit.orig->location, "11");
  EXPECT_EQ(ShownOpt(commit.orig->date_time), "20240101000000");
  EXPECT_EQ(ShownText(commit.getOrigCheckRownum()), "3");
  EXPECT_EQ(ShownText(commit.getTransactionId()), "80");
  // Comparing the pointers shows that the earlier sale is a new object, so it stays valid if the
  // kept return goes away.
  EXPECT_NE(commit.orig.get(), rtrn.orig.get()) << "a copy, not the kept request's own";

  // A payment has no earlier sale to bring, and leaves the target's alone.
  Payment_Input payment;
  ReadOk(&payment, kPayment);
  // The payment gets an orig of its own, with trnum 66. After the copy the commit still holds the
  // return's 5, so copying from a payment leaves orig untouched.
  payment.orig.reset(new interface::ui_Transaction());
  payment.orig->trnum = "66";
  ASSERT_EQ(copyCommitPaym(&payment, &commit), 0);
  EXPECT_EQ(commit.orig->trnum, "5");
}

TEST(KeptCopy, EmptyTransactionTextsLeaveTheTargetsAndALineListIsReplaced) {
  Commit_Input commit;
  ReadOk(&commit, kCommit);
  Rtrn_Input first;
  ReadOk(&first, kReturn);
  ASSERT_EQ(copyCommitRtrn(&first, &commit), 0);

  Rtrn_Input second;
  // The second return has ID 81 but no Location and no DateTime. Its trnum replaces the old one,
  // while the station, date and UUID stay from the first return. Its one line replaces the earlier
  // two as a whole list.
  ReadOk(&second, R"({"PayReturn":{"Check":[{"art":"1"}],"Transact":{"ID":"81","num_check":""}}})");
  ASSERT_EQ(copyCommitRtrn(&second, &commit), 0);
  const interface::ui_Transaction& transaction = *commit.member->order->transaction;
  EXPECT_EQ(transaction.trnum, "81");
  EXPECT_EQ(transaction.location, "12") << "an empty station does not clear the copied one";
  EXPECT_EQ(ShownOpt(transaction.date_time), "20240305070509") << "an absent date does not clear it";
  EXPECT_EQ(transaction.num_check, "1");
  EXPECT_EQ(ShownOpt(transaction.zakaz), ShownOpt(first.member->order->transaction->zakaz))
      << "no UUID without a station";
  ASSERT_EQ(commit.member->order->items->size(), 1u);
  EXPECT_EQ(commit.member->order->items->at(0)->art, "1");

  // A source without lines or transaction leaves the target's.
  Rtrn_Input bare;
  // A return with no Check and no Transact leaves the lines and the transaction from the earlier
  // copy in place.
  ReadOk(&bare, R"({"PayReturn":{}})");
  ASSERT_EQ(copyCommitRtrn(&bare, &commit), 0);
  ASSERT_NE(commit.member->order->items, nullptr);
  EXPECT_EQ(commit.member->order->items->size(), 1u);
  EXPECT_NE(commit.member->order->transaction, nullptr);
}

// ---- Bodies ----

TEST(SettleBody, TheSettledKindDecidesRetAndTheEarlierSale) {
  struct Case {
    int oper_type;
    const char* ret;  // "<none>" when absent
    bool earlier;
  };
  // Only SETTLES_RETURN adds trnum_ret and num_check_ret, even though orig is present in every
  // case. SETTLES_PAYMENT gives ret "pay", and the unknown 7 behaves like SETTLES_NOTHING.
  const Case cases[] = {
      {interface::SETTLES_NOTHING, "<none>", false},
      {interface::SETTLES_RETURN, "ret", true},
      {interface::SETTLES_PAYMENT, "pay", false},
      {7, "<none>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.oper_type);
    Rtrn_Input rtrn;
    ReadOk(&rtrn, kReturn);
    Commit_Input commit;
    Undo_Input undo;
    commit.oper_type = c.oper_type;
    undo.oper_type = c.oper_type;
    ReadOk(&commit, kCommit);
    ReadOk(&undo, kUndo);
    ASSERT_EQ(copyCommitRtrn(&rtrn, &commit), 0);
    ASSERT_EQ(copyUndoRtrn(&rtrn, &undo), 0);
    ASSERT_NE(commit.orig, nullptr) << "an earlier sale is there in every case";
    // Each body is parsed back and its family's block taken, so key order plays no part in these
    // checks.
    for (const Json::Value& body : {ParseJson(commit.serialize())["Commit"], ParseJson(undo.serialize())["Undo"]}) {
      EXPECT_EQ(body.isMember("ret") ? body["ret"].asString() : "<none>", c.ret);
      EXPECT_EQ(body.isMember("trnum_ret"), c.earlier);
      EXPECT_EQ(body.isMember("num_check_ret"), c.earlier);
      if (c.earlier) {
        EXPECT_EQ(body["trnum_ret"].asString(), "5");
        EXPECT_EQ(body["num_check_ret"].asString(), "3");
      }
    }
  }
}

TEST(SettleBody, CommitAndUndoOfAReturn) {
  Rtrn_Input rtrn;
  ReadOk(&rtrn, kReturn);
  Commit_Input commit;
  Undo_Input undo;
  commit.oper_type = interface::SETTLES_RETURN;
  undo.oper_type = interface::SETTLES_RETURN;
  // event_time is set on the commit, yet the body's event_date and event_time come from the
  // transaction's DateTime, split into a day.month.year date and an hh:mm:ss time. The undo, which
  // has no event_time, shows the same text.
  commit.event_time = "20240305101010";
  ReadOk(&commit, kCommit);
  ReadOk(&undo, kUndo);
  ASSERT_EQ(copyCommitRtrn(&rtrn, &commit), 0);
  ASSERT_EQ(copyUndoRtrn(&rtrn, &undo), 0);
  const std::string uuid = ShownText(rtrn.getOrderUuid());
  // In articul_list, base_price becomes price, price becomes price_after and cnt becomes volume,
  // each with two decimals, and pos numbers the lines from 1. The cardnum is the return's, which
  // replaced the POS's. Keys appear in sorted order.
  const std::string order =
      R"("articul_list":[)"
      R"({"flag_good":"good","id":"77","pos":"1","price":"100.00","price_after":"95.00","volume":"2.00"},)"
      R"({"flag_good":"good","id":"8","pos":"2","price":"10.00","price_after":"10.00","volume":"1.00"}],)"
      R"("azs":"12","cardnum":"2000111","event_date":"05.03.2024","event_time":"07:05:09","num_check":"2",)"
      R"("num_check_ret":"3","reader":"1","ret":"ret",)";
  // The sums fit sum = Σ price×cnt = 2×95 + 1×10 = 200, sum_stella = Σ base_price×cnt = 2×100 +
  // 1×10 = 210, and sum_bonus = 210 − 200 = 10. trnum is the return's Transact ID 80, not its
  // CheckNum.
  EXPECT_EQ(commit.serialize(),
            R"({"Commit":{)" + order +
                R"("sum":"200.00","sum_bonus":"10.00","sum_stella":"210.00","trnum":"80",)"
                R"("trnum_ret":"5","zakaz":")" +
                uuid + "\"}}\n");
  // The undo body has only sum, here 10, the same as the commit's sum_bonus, and carries no
  // sum_bonus or sum_stella.
  EXPECT_EQ(
      undo.serialize(),
      R"({"Undo":{)" + order + R"("sum":"10.00","trnum":"80","trnum_ret":"5","zakaz":")" + uuid + "\"}}\n");
}

TEST(SettleBody, CommitAndUndoOfAPayment) {
  Payment_Input payment;
  // The payment has no card, so cardnum stays the POS's 3000222. Its qr_code Q is copied, and
  // qr_type comes out as "qr" although the payment gave none. The line has no art, so it has no
  // id. With no Transact, trnum is the CheckNum 9.
  ReadOk(
      &payment,
      R"({"PayBonus":{"qr_code":"Q","CheckNum":"9","Check":[{"price":"95","base_price":"100","cnt":"2"}]}})");
  Commit_Input commit;
  Undo_Input undo;
  commit.oper_type = interface::SETTLES_PAYMENT;
  undo.oper_type = interface::SETTLES_PAYMENT;
  ReadOk(&commit, kCommit);
  ReadOk(&undo, kUndo);
  ASSERT_EQ(copyCommitPaym(&payment, &commit), 0);
  ASSERT_EQ(copyUndoPaym(&payment, &undo), 0);
  const std::string lines =
      R"("articul_list":[{"flag_good":"good","pos":"1","price":"100.00","price_after":"95.00","volume":"2.00"}],)"
      R"("cardnum":"3000222","qr_code":"Q","qr_type":"qr","ret":"pay",)";
  // The figures are 2 × 95 = 190, 2 × 100 = 200 and a difference of 10, which is again the undo's
  // sum.
  EXPECT_EQ(commit.serialize(),
            R"({"Commit":{)" + lines +
                R"("sum":"190.00","sum_bonus":"10.00","sum_stella":"200.00","trnum":"9"}})"
                "\n");
  EXPECT_EQ(undo.serialize(), R"({"Undo":{)" + lines +
                                  R"("sum":"10.00","trnum":"9"}})"
                                  "\n");
}

// An undo that was read but never copied into still serializes, with sum 0.00 and only the POS's
// card and cheque. A commit that was never read gives empty texts and zero sums.
TEST(SettleBody, NothingCopiedStillGivesABody) {
  Undo_Input undo;
  ReadOk(&undo, R"({"Undo":{"CardNum":"1","CheckNum":"4"}})");
  EXPECT_EQ(undo.serialize(), R"({"Undo":{"cardnum":"1","sum":"0.00","trnum":"4"}})"
                              "\n");
  Commit_Input fresh;
  EXPECT_EQ(fresh.serialize(),
            R"({"Commit":{"cardnum":"","sum":"0.00","sum_bonus":"0.00","sum_stella":"0.00","trnum":""}})"
            "\n");
}

// ---- The proxy calls ----

TEST(SettleProxy, UndoPostsAndReadsItsAnswer) {
  ScriptedCentre centre;
  ASSERT_TRUE(centre.start());
  centre.answer(R"({"Undo":{"err":"0","errmsg":"done","message":"Undone"}})");
  CtxPtr ctx = NewCtx(centre.url());
  Undo_Proxy proxy(ctx.get());
  Undo_Input input;
  ReadOk(&input, R"({"Undo":{"CardNum":"1","CheckNum":"4"}})");
  Undo_Output output;
  // The single posted body equals what serialize gives for the same input. The answer's err,
  // errmsg and message reach the output unchanged.
  EXPECT_EQ(proxy.getUndoProc(&input, &output), 0);
  ASSERT_EQ(centre.bodies().size(), 1u);
  EXPECT_EQ(centre.bodies()[0], R"({"Undo":{"cardnum":"1","sum":"0.00","trnum":"4"}})"
                                "\n");
  EXPECT_EQ(output.err, "0");
  EXPECT_EQ(output.errmsg, "done");
  EXPECT_EQ(output.message, "Undone");
}

TEST(SettleProxy, CommitAnswersThatAreNoObjectOrAnotherFamilysAndNoMessages) {
  ScriptedCentre centre;
  ASSERT_TRUE(centre.start());
  struct Case {
    const char* answer;
    int code;
    const char* errmsg;
  };
  // A non-object answer gives 5. An answer holding only the other family's block gives 3. Each
  // comes with its own error text. An answer with err 9 still returns 0 and passes its errmsg on.
  // response_text keeps the raw answer in every case.
  const Case cases[] = {
      {"[]", 5, "Ошибка в формате данных ответа"},
      {"\"Commit\"", 5, "Ошибка в формате данных ответа"},
      {R"({"Undo":{"err":"0"}})", 3, "Отсутствует необходимый блок данных"},
      {R"({"Commit":{"err":"9","errmsg":"late"}})", 0, "late"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    centre.answer(c.answer);
    CtxPtr ctx = NewCtx(centre.url(), 1);
    Commit_Proxy proxy(ctx.get());
    Commit_Input input;
    ReadOk(&input, kCommit);
    Commit_Output output;
    EXPECT_EQ(proxy.getCommitProc(&input, &output), c.code);
    EXPECT_EQ(output.errmsg, c.errmsg);
    EXPECT_EQ(output.response_text, c.answer);
  }
  // The count of posted bodies is saved so the calls with null arguments below can be shown to
  // post nothing.
  const std::size_t posted = centre.bodies().size();
  CtxPtr ctx = NewCtx(centre.url());
  Commit_Proxy proxy(ctx.get());
  Commit_Input input;
  Commit_Output output;
  // A null input or a null output gives 13, and no request goes out.
  EXPECT_EQ(proxy.getCommitProc(nullptr, &output), 13);
  EXPECT_EQ(proxy.getCommitProc(&input, nullptr), 13);
  EXPECT_EQ(centre.bodies().size(), posted) << "nothing sent";
}

}  // namespace

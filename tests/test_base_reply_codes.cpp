// The reply codes' one rule with logic in it: how the centre's own result
// code passes on to the POS.
#include <gtest/gtest.h>

#include <string>

#include "base/reply_codes.h"

// The centre's result code as the operation frame judges it: 0 agrees, any
// other number refuses, also one too big for an int, whose own digits then
// stand in the reply instead of a number it was clamped to.
TEST(CentreCode, LeadingNumberDecidesAndBigCodesKeepTheirDigits) {
  struct Case {
    std::string err;
    int kind;
    std::string code;
  };
  const Case cases[] = {
      {"0", CENTRE_SUCCESS, "0"},
      {" -0 ", CENTRE_SUCCESS, "0"},
      {"0000000000000000000000000", CENTRE_SUCCESS, "0"},
      {"7", CENTRE_REFUSAL, "7"},
      {"+5", CENTRE_REFUSAL, "5"},
      {"12 busy", CENTRE_REFUSAL, "12"},
      {"-2147483648", CENTRE_REFUSAL, "-2147483648"},
      {"2147483648", CENTRE_REFUSAL, "2147483648"},
      {"-2147483649", CENTRE_REFUSAL, "-2147483649"},
      {"99999999999", CENTRE_REFUSAL, "99999999999"},
      {" \t-99999999999 ", CENTRE_REFUSAL, "-99999999999"},
      {"+000099999999999999999999x", CENTRE_REFUSAL, "99999999999999999999"},
      {std::string(600, '9'), CENTRE_REFUSAL, std::string(600, '9')},
      {"", CENTRE_NO_CODE, "kept"},
      {"abc", CENTRE_NO_CODE, "kept"},
      {"-", CENTRE_NO_CODE, "kept"},
      {"- 5", CENTRE_NO_CODE, "kept"},
      {"   ", CENTRE_NO_CODE, "kept"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    std::string code = "kept";
    EXPECT_EQ(readCentreCode(c.err, &code), c.kind);
    EXPECT_EQ(code, c.code);
  }
}

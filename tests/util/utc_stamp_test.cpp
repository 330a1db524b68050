#include "util/utc_stamp.h"

#include <gtest/gtest.h>

namespace velmor {
namespace {

// Fields are padded to their width, and times past 2038 stay whole.
TEST(UtcStamp, BothFormsOfOneMoment) {
  struct Case {
    std::time_t t;
    const char* extended;
    const char* basic;
  } cases[] = {
      {0, "1970-01-01T00:00:00Z", "19700101T000000Z"},
      {1767323045, "2026-01-02T03:04:05Z", "20260102T030405Z"},
      {2147483648, "2038-01-19T03:14:08Z", "20380119T031408Z"},
      {4102444799, "2099-12-31T23:59:59Z", "20991231T235959Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utc_stamp(c.t, StampForm::Extended), c.extended) << c.t;
    EXPECT_EQ(utc_stamp(c.t, StampForm::Basic), c.basic) << c.t;
  }
}

}  // namespace
}  // namespace velmor

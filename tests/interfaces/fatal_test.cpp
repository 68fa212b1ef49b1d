/*
 * Checks the message a failed fatal check dies with, and the switch that makes assertions
 * non-fatal.
 */
#include "interfaces/diag/fatal.h"

#include <gtest/gtest.h>

namespace {

using namespace orvell::core::diag;

TEST(FatalCheckDeathTest, TerminatePrintsTheFailedCheckAndAborts) {
  // The child re-executes the test binary instead of only forking.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(terminate("stream != nullptr", "SerializationStream", 42, "create"),
               "Fatal check failed: stream != nullptr at SerializationStream:42 in create");
}

TEST(FatalCheck, ChecksCanBeMadeNonFatal) {
  EXPECT_TRUE(assertionsFatal());
  setAssertionsFatal(false);
  EXPECT_FALSE(assertionsFatal());
  // Puts back the initial state, which later tests in this process would otherwise inherit.
  setAssertionsFatal(true);
  EXPECT_TRUE(assertionsFatal());
}

}  // namespace

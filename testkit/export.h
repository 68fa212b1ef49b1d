// Export macro of the test kit library (liborvell_testkit.so). Symbols are hidden by
// default; only what is marked with ORVELL_TESTKIT_API is visible to its users.
#pragma once

#define ORVELL_TESTKIT_API __attribute__((visibility("default")))

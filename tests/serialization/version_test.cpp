// The generated version header against the version the shared library reports, and the
// header's parts against its string.
#include "serialization/version.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Version, HeaderMatchesTheLoadedLibrary) {
  EXPECT_STREQ(orvell::msg_svc::serialization::libraryVersion(), ORVELL_VERSION_STRING);
}

TEST(Version, StringIsMajorMinorPatch) {
  const std::string parts = std::to_string(ORVELL_VERSION_MAJOR) + "." + std::to_string(ORVELL_VERSION_MINOR) + "." +
                            std::to_string(ORVELL_VERSION_PATCH);
  EXPECT_EQ(parts, ORVELL_VERSION_STRING);
}

}  // namespace

// Includes its own header first to prove that it is self-contained.
#include "serialization/report_categories.h"

#include <gtest/gtest.h>

namespace orvell::msg_svc::testing {
namespace {

namespace category = serialization::category;

// The other tests match reports against the constants; this table pins the texts that
// the carrier side sees, so a constant cannot drift from them unnoticed.
TEST(ReportCategories, TextsAreTheOnesCallersMatch) {
  const struct {
    const char* constant;
    const char* text;
  } cases[] = {
      {category::closedStream, "SerializationStream::ClosedStream"},
      {category::missingWriteSerializer, "SerializationStream::MissingWriteSerializer"},
      {category::missingReadSerializer, "SerializationStream::MissingReadSerializer"},
      {category::missingRoutingSerializer, "SerializationStream::MissingRoutingSerializer"},
      {category::missingWireMessage, "SerializationStream::MissingWireMessage"},
      {category::unexpectedWireMessage, "SerializationStream::UnexpectedWireMessage"},
      {category::missingRoutingFrame, "SerializationStream::MissingRoutingFrame"},
      {category::missingRootFrame, "SerializationStream::MissingRootFrame"},
      {category::requestDeadline, "SerializationStream::RequestDeadline"},
      {category::writeMessageBoostException, "SerializationStream::WriteMessageBoostException"},
      {category::writeMessageStdException, "SerializationStream::WriteMessageStdException"},
      {category::writeEnvelopeBoostException, "SerializationStream::WriteEnvelopeBoostException"},
      {category::writeEnvelopeStdException, "SerializationStream::WriteEnvelopeStdException"},
      {category::readEnvelopeBoostException, "SerializationStream::ReadEnvelopeBoostException"},
      {category::readEnvelopeStdException, "SerializationStream::ReadEnvelopeStdException"},
      {category::readMessageBoostException, "SerializationStream::readMessageBoostException"},
      {category::readMessageStdException, "SerializationStream::readMessageStdException"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(c.constant, c.text);
  }
}

}  // namespace
}  // namespace orvell::msg_svc::testing

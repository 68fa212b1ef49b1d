// The wire decoder on bodies from a peer that cannot be trusted: each fault has its one
// category, no prefix of a good body decodes, and the limits hold at their edge.
#include "wire/wire_codec.h"

#include <limits>
#include <memory>
#include <set>

#include <gtest/gtest.h>

#include "tests/wire/wire_fixtures.h"
#include "wire/wire_categories.h"

namespace orvell::msg_svc::wire::test {
namespace {

// The category decode throws for body, or "" when it decodes. The body is copied into a
// buffer of exactly its size, so AddressSanitizer sees any read past the end.
std::string decodeCategory(const std::string& body, const DecodeLimits& limits = {}) {
  // An empty body still gets a buffer of one byte, though the view passed to decode has length 0.
  const auto exact = std::make_unique<char[]>(body.size() + (body.empty() ? 1 : 0));
  std::memcpy(exact.get(), body.data(), body.size());
  try {
    // The view carries the length explicitly, so NUL bytes inside a body do not shorten it.
    decode(std::string_view(exact.get(), body.size()), limits);
  } catch (const stream::TransportException& error) {
    EXPECT_EQ(stream::Severity::Error, error.severity());
    return error.category();
  }
  return "";
}

// One row of the fault table: a label for the trace, the complete body and the one category decode
// must report for it.
struct Hostile {
  const char* name;
  std::string body;
  const char* category;
};

// Works on its own copy, so the shared good body stays intact. An offset past the end throws from
// at instead of writing outside the string.
std::string withByte(std::string body, std::size_t offset, char value) {
  body.at(offset) = value;
  return body;
}

// The valid body many rows are cut or altered from, 93 bytes long: a header of 9, a start frame of
// 29, a text frame of 33 and an end frame of 22. It must be defined before the table, because
// globals in one source file are initialized in order of definition.
const std::string good = RawBody().header(3).start().text(1).end(2).bytes();
// Offset of the first frame's type byte; its flags byte follows at frame0 + 1, and its message
// identifier starts at frame0 + 6. Cutting at frame0 + 10 therefore leaves 4 of the identifier's 8
// bytes.
constexpr std::size_t frame0 = format::headerBytes;

// Some rows also fix which check comes first. A count of 65537 with no frames behind it reports
// the frame limit, not truncation, while 4000 is within the limit and reports truncation. A
// bracket without a root frame reports that before a trailing byte. In "count one more than the
// frames", 22 bytes of padding, the size of the smallest end frame, follow the end frame, so the
// fault is its place as third of four and not a lack of bytes.
const Hostile hostile[] = {
    {"empty body", "", category::decodeTruncated},
    {"part of the magic", "ORW", category::decodeTruncated},
    {"bad magic", withByte(good, 0, 'X'), category::decodeBadMagic},
    {"version 0", withByte(good, 4, 0), category::decodeUnknownVersion},
    {"version 2", withByte(good, 4, 2), category::decodeUnknownVersion},
    {"no frame count", good.substr(0, 7), category::decodeTruncated},
    {"zero frames", RawBody().header(0).bytes(), category::decodeFrameCount},
    {"one frame", RawBody().header(1).start().bytes(), category::decodeFrameCount},
    {"more frames than the limit", RawBody().header(65537).bytes(), category::decodeTooManyFrames},
    {"count far past the bytes", RawBody().header(4000).start().end(1).bytes(), category::decodeTruncated},
    {"frame type 0", withByte(good, frame0, 0), category::decodeUnknownFrameType},
    {"frame type 99", RawBody().header(3).start().frame(99, 0, 1, {"t"}).end(2).bytes(),
     category::decodeUnknownFrameType},
    {"flags on a start frame", withByte(good, frame0 + 1, 1), category::decodeBadFlags},
    {"flags on an end frame", RawBody().header(2).start().frame(2, 1, 1, {""}).bytes(), category::decodeBadFlags},
    {"payload flags 2", RawBody().header(3).start().frame(11, 2, 1, {"t", "x"}).end(2).bytes(),
     category::decodeBadFlags},
    {"payload flags 0xff", RawBody().header(3).start().frame(11, 0xff, 1, {"t", "x"}).end(2).bytes(),
     category::decodeBadFlags},
    {"payload first", RawBody().header(2).text(0).end(1).bytes(), category::decodeStartNotFirst},
    {"end first", RawBody().header(2).end(0).end(1).bytes(), category::decodeStartNotFirst},
    {"second start", RawBody().header(3).start().start(1).end(2).bytes(), category::decodeStartNotFirst},
    {"end before the last frame", RawBody().header(3).start().end(1).text(2).bytes(), category::decodeEndNotLast},
    {"last frame not an end", RawBody().header(2).start().text(1).bytes(), category::decodeEndNotLast},
    {"count one more than the frames",
     RawBody().header(4).start().text(1).end(2).u32(0).raw(std::string(18, '\0')).bytes(), category::decodeEndNotLast},
    {"start index 1", RawBody().header(2).start(1).end(1).bytes(), category::decodeFrameIndex},
    {"payload index skips", RawBody().header(3).start().text(2).end(2).bytes(), category::decodeFrameIndex},
    {"payload index repeats", RawBody().header(4).start().text(1).text(1).end(3).bytes(), category::decodeFrameIndex},
    {"end count too small", RawBody().header(3).start().text(1).end(1).bytes(), category::decodeEndCount},
    {"end count too large", RawBody().header(3).start().text(1).end(7).bytes(), category::decodeEndCount},
    {"tag length past the end", RawBody().header(2).frame(1, 0, 0, {}).u32(1000).raw(std::string(40, 'x')).bytes(),
     category::decodeLengthPastEnd},
    {"text length 0xffffffff",
     RawBody().header(3).start().frame(11, 1, 1, {"t"}).u32(0xffffffffu).raw(std::string(40, 'x')).bytes(),
     category::decodeLengthPastEnd},
    {"cut inside the message id", good.substr(0, frame0 + 10), category::decodeTruncated},
    {"no payload frame", RawBody().header(2).start().end(1).bytes(), category::decodeNoRootFrame},
    {"Binary and Routing payloads only", RawBody().header(4).start().text(1, 12).text(2, 25).end(3).bytes(),
     category::decodeNoRootFrame},
    {"no root frame and a trailing byte", RawBody().header(2).start().end(1).u8(0).bytes(),
     category::decodeNoRootFrame},
    {"one trailing byte", good + "x", category::decodeTrailingBytes},
    {"a second body after the first", good + good, category::decodeTrailingBytes},
};

TEST(WireDecode, EachFaultHasItsCategory) {
  // If the unaltered body failed, the rows made from it would prove nothing, so the test stops
  // here.
  ASSERT_EQ("", decodeCategory(good));
  for (const auto& row : hostile) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.category, decodeCategory(row.body));
  }
}

TEST(WireDecode, FailuresCarryTheMessageIdOnceTheStartFrameIsRead) {
  const auto idOf = [](const std::string& body) {
    try {
      decode(body);
    } catch (const stream::TransportException& error) {
      return error.messageID();
    }
    // Marks a body that decoded without a throw. It has to differ from 0, which is the expected
    // identifier for a failure before the start frame is read.
    return ~0ul;
  };
  // Version 9 is refused in the header, before any message identifier has been read.
  EXPECT_EQ(0ul, idOf(withByte(good, 4, 9)));
  // The extra byte is noticed only after the whole bracket, so the identifier 42 is known by then.
  EXPECT_EQ(42ul, idOf(good + "x"));
  EXPECT_EQ(42ul, idOf(RawBody().header(3).start().text(2).end(2).bytes()));
}

// A huge declared count never reaches an allocation: even without a frame limit it is
// measured against the bytes present first.
TEST(WireDecode, ACountPastTheBytesIsRefusedWithoutALimit) {
  DecodeLimits unlimited;
  // With the default limit this count would be refused as too many frames, and the comparison with
  // the 60 bytes of the body would not be reached.
  unlimited.maxFrames = std::numeric_limits<std::size_t>::max();
  EXPECT_EQ(category::decodeTruncated, decodeCategory(RawBody().header(0xffffffffu).start().end(1).bytes(), unlimited));
}

TEST(WireDecode, NoPrefixOfAGoodBodyDecodes) {
  // Which of the two applies depends on the cut: it may leave too few bytes for what must follow,
  // or leave a string shorter than its stated length.
  const std::set<std::string> expected = {category::decodeTruncated, category::decodeLengthPastEnd};
  for (const auto& body : {good, encode(*sampleEnvelope())}) {
    // Stops one short of the full length, since the complete body does decode.
    for (std::size_t length = 0; length < body.size(); ++length) {
      SCOPED_TRACE("prefix of " + std::to_string(length) + " bytes");
      EXPECT_EQ(1u, expected.count(decodeCategory(body.substr(0, length))));
    }
  }
}

TEST(WireDecode, TheBodyLimitHoldsAtItsEdge) {
  const std::string body = encode(*sampleEnvelope());
  DecodeLimits limits;
  // The limit is inclusive: a body of exactly this size passes, and lowering the limit by one byte
  // refuses the same body.
  limits.maxMessageBytes = body.size();
  EXPECT_EQ("", decodeCategory(body, limits));
  limits.maxMessageBytes = body.size() - 1;
  EXPECT_EQ(category::decodeTooLarge, decodeCategory(body, limits));
}

TEST(WireDecode, TheDefaultBodyLimitIs16MiB) {
  // Written out as 16,777,216 bytes instead of being read from DecodeLimits, so a change of the
  // default makes this test fail.
  const std::size_t limit = 16u << 20;
  const std::size_t overhead = encode(*Bracket().text(FrameType::JsonMsg, "", "").close()).size();
  DecodeLimits unlimited;
  // Lifts the encoder's own limit, which would otherwise refuse to build the body that is one byte
  // too large.
  unlimited.maxMessageBytes = std::numeric_limits<std::size_t>::max();
  const auto sized = [&](std::size_t total) {
    // The overhead is 100 bytes, so the body at the limit carries 16,777,116 filler bytes.
    return encode(*Bracket().text(FrameType::JsonMsg, "", std::string(total - overhead, 'x')).close(), unlimited);
  };
  EXPECT_EQ("", decodeCategory(sized(limit)));
  EXPECT_EQ(category::decodeTooLarge, decodeCategory(sized(limit + 1)));
}

TEST(WireDecode, TheFrameLimitHoldsAtItsEdge) {
  const std::string body = encode(*sampleEnvelope());  // 4 frames
  DecodeLimits limits;
  // The start and end frames count towards the limit, so the envelope's two payload frames make
  // four in all; 4 passes and 3 is refused.
  limits.maxFrames = 4;
  EXPECT_EQ("", decodeCategory(body, limits));
  limits.maxFrames = 3;
  EXPECT_EQ(category::decodeTooManyFrames, decodeCategory(body, limits));
}

}  // namespace
}  // namespace orvell::msg_svc::wire::test

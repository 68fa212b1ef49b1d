// The committed sample files: tests/wire/data/envelope.bin with its printed form (which the
// orvell_wire_dump golden test also uses) and the seed bodies of the fuzz target.
//
// ORVELL_WIRE_WRITE_SAMPLES=1 rewrites them all from the builders below, after a deliberate
// change of the layout or of a sample; otherwise they must still match, which also keeps
// the body format from changing unnoticed.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "tests/wire/wire_fixtures.h"
#include "wire/frame_text.h"
#include "wire/wire_codec.h"

namespace orvell::msg_svc::wire::test {
namespace {

namespace fs = std::filesystem;

bool rewrite() { return std::getenv("ORVELL_WIRE_WRITE_SAMPLES") != nullptr; }

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.is_open()) << path;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Rewrites the file when asked to, then expects it to hold bytes.
void expectFile(const fs::path& path, const std::string& bytes) {
  if (rewrite()) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    ASSERT_TRUE(out.good()) << path;
  }
  EXPECT_EQ(bytes, readFile(path)) << path;
}

std::string printed(const message::Message& wireMessage) {
  std::string text;
  for (const auto& frame : wireMessage.frames) text += describe(*frame) + '\n';
  return text;
}

TEST(WireSample, TheCommittedBodyIsTheSampleEnvelope) {
  const fs::path data = ORVELL_WIRE_TEST_DATA;
  expectFile(data / "envelope.bin", encode(*sampleEnvelope()));
  expectFile(data / "envelope.txt", printed(*sampleEnvelope()));
  EXPECT_EQ(printed(*sampleEnvelope()), printed(*decode(readFile(data / "envelope.bin"))));
}

TEST(WireSample, TheFuzzSeedsAreTheSampleShapes) {
  const std::pair<const char*, std::function<std::unique_ptr<message::MultiMessage>()>> seeds[] = {
      {"envelope", [] { return sampleEnvelope(); }},
      {"plain", [] { return Bracket("t", 3, 1).text(FrameType::JsonMsg, "t", "hello").close(); }},
      {"smallest", [] { return Bracket("", 0, 0).tagged(FrameType::JsonMsg, "").close(); }},
      {"start_text_end_name",
       [] { return Bracket("t", 1, 2, "start").tagged(FrameType::ProtobufMsg, "t").close("t"); }},
      {"tagged", [] { return Bracket().tagged(FrameType::ProtobufMsg, "pb").tagged(FrameType::Binary, "").close(); }},
      {"binary",
       [] {
         return Bracket()
             .text(FrameType::ProtobufMsg, "p", std::string("\0\1\2\xff", 4))
             .text(FrameType::Binary, "b", std::string("\0\1\2\xff", 4))
             .close();
       }},
      {"every_type",
       [] {
         return Bracket()
             .text(FrameType::Routing, "", "{}")
             .text(FrameType::ProtobufMsg, "p", "x")
             .text(FrameType::JsonMsg, "j", "y")
             .text(FrameType::Binary, "b", "z")
             .close();
       }},
      {"twenty_frames",
       [] {
         Bracket bracket;
         bracket.text(FrameType::JsonMsg, "", "{}");
         for (int i = 1; i < 20; ++i) bracket.text(FrameType::Binary, "", std::to_string(i));
         return bracket.close();
       }},
  };
  const fs::path corpus = ORVELL_WIRE_FUZZ_CORPUS;
  if (rewrite()) fs::create_directories(corpus);
  for (const auto& [name, build] : seeds) expectFile(corpus / name, encode(*build()));
}

}  // namespace
}  // namespace orvell::msg_svc::wire::test

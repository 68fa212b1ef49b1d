// The wire decoder on arbitrary bytes. A body either fails with a TransportException whose
// category is one of the decode categories, or decodes into a closed message that encodes
// back to exactly the same bytes, both as a whole and frame by frame (the encoding is
// canonical), and whose frames can all be printed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "wire/frame_text.h"
#include "wire/wire_codec.h"

namespace {

namespace wire = orvell::msg_svc::wire;

[[noreturn]] void fail(const char* what, const std::string& detail = "") {
  std::fprintf(stderr, "fuzz_wire_decode: %s %s\n", what, detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<wire::message::MultiMessage> decoded;
  try {
    decoded = wire::decode(body);
  } catch (const wire::stream::TransportException& error) {
    if (error.category().rfind("WireDecode: ", 0) != 0) fail("not a decode category:", error.category());
    return 0;
  }
  if (!decoded->closed || decoded->frames.size() < 2) fail("decoded an open or short message");
  try {
    if (wire::encode(*decoded) != body) fail("re-encoding changed the bytes");
    wire::WireEncoder encoder;
    for (const auto& frame : decoded->frames) {
      encoder.append(*frame);
      if (wire::describe(*frame).empty()) fail("empty frame text");
    }
    if (encoder.finish() != body) fail("frame by frame re-encoding changed the bytes");
  } catch (const wire::stream::TransportException& error) {
    fail("a decoded message does not encode:", error.category() + ": " + error.what());
  }
  return 0;
}

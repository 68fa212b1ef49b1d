// parse_document on arbitrary bytes. On failure: a ParserException whose position fields
// agree with each other and an output left as it was. On success: the serialized text of
// the result is itself a document that reads back to an equal value, after the two
// changes the text form makes on purpose (see expectedAfterRoundTrip).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/json_rules.h"
#include "interfaces/json/json_support.h"
#include "json/parser.h"
#include "json/value.h"

namespace {

using orvell::json::Object;
using orvell::json::ParserException;
using orvell::json::Value;

[[noreturn]] void fail(const char* what, const std::string& text, const std::string& detail) {
  std::fprintf(stderr, "fuzz_parse_document: %s\n  input: %s\n  %s\n", what, orvell::fuzz::quoted(text).c_str(),
               detail.c_str());
  std::abort();
}

void checkException(const ParserException& e, const std::string& text) {
  const auto offset = static_cast<std::size_t>(e.offset);
  if (e.offset < 0 || offset > text.size()) fail("offset outside the text", text, e.what());
  std::size_t line = 1;
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      lineStart = i + 1;
    }
  }
  if (e.line != line || e.column != offset - lineStart + 1)
    fail("line or column disagrees with the offset", text, e.what());
  if (e.context_offset > 80 || e.context_offset > e.context.size())
    fail("context offset outside the context", text, e.what());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  // A failed read must leave the output as it was.
  Object parsed{{"sentinel", Value(true)}};
  const Object before = parsed;
  try {
    orvell::json::parse_document(text, parsed);
  } catch (const ParserException& e) {
    checkException(e, text);
    if (parsed != before) fail("a failed read changed its output", text, e.what());
    return 0;
  }

  const std::string written = orvell::json::serialize(Value(parsed));
  Object reread;
  try {
    orvell::json::parse_document(written, reread);
  } catch (const ParserException& e) {
    fail("the serialized text does not read back", text,
         "written: " + orvell::fuzz::quoted(written) + "\n  " + e.what());
  }
  const Value expected = orvell::fuzz::expectedAfterRoundTrip(Value(parsed));
  if (Value(reread) != expected) {
    fail("round trip changed the value", text,
         "written: " + orvell::fuzz::quoted(written) +
             "\n  reread:  " + orvell::fuzz::quoted(orvell::json::serialize(Value(reread))));
  }
  return 0;
}

// Uses the stand-ins' installed headers and library without the serialization library: a
// registry, a wire frame and the JSON compiled half (whose header declares the reader's
// result codes without including them).
#include <cstring>
#include <iostream>

#include "interfaces/carrier/frames.h"
#include "interfaces/common/registry.h"
#include "interfaces/json/json_support.h"

int main() {
  namespace framing = orvell::zentari::carrier::framing;
  const auto registry = orvell::zentari::common::serialization::RegistryBuilder("standins-check").build();
  const framing::StringFrame frame(framing::FrameType::JsonMsg, 1001, "text", "{}", 7, 2);
  const auto unexpectedEnd = static_cast<orvell::json::ParseResult>(19);
  const bool ok = registry && !registry->findTag("text") && frame.dataString() == "{}" &&
                  std::strcmp(framing::toString(frame.type()), "JsonMsg") == 0 &&
                  std::strcmp(orvell::json::get_parse_result_description(unexpectedEnd), "Unexpected end") == 0;
  std::cout << (ok ? "standins install check: ok" : "standins install check: FAILED") << '\n';
  return ok ? 0 : 1;
}

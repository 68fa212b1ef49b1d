// RoutingSerializer::toRouting and toID on arbitrary bytes, and the encoder on arbitrary
// routings. The first byte picks the mode:
//   even: the rest is a routing document text. toRouting either throws one of its three
//         documented failures or returns a routing r with toRouting(toJSON(r, b)) == r for
//         both b, and its outcome (routing, or exception type and text) is the document
//         reader's; the writer's-layout matcher takes only texts the direct reader
//         takes, to the same fields; toID of the text is deterministic and its
//         identifier survives toJSON.
//   odd:  the rest builds a routing from arbitrary identifier numbers, names and flag;
//         it must survive toJSON and toRouting unchanged.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz/json_rules.h"
#include "json/parser.h"
#include "json/value.h"
#include "routing/document_reading.h"
#include "serialization/id_text.h"
#include "serialization/routing_serializer.h"

namespace {

namespace exchange = orvell::msg_svc::exchange;
using orvell::msg_svc::serialization::RoutingSerializer;
using orvell::msg_svc::serialization::toID;
using orvell::msg_svc::serialization::toJSON;

[[noreturn]] void fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "fuzz_routing: %s\n  input: %s\n", what, orvell::fuzz::quoted(text).c_str());
  std::abort();
}

void checkRoundTrip(const exchange::Routing& r, const std::string& origin) {
  for (bool includeRequestReply : {true, false}) {
    const std::string doc = RoutingSerializer::toJSON(r, includeRequestReply);
    exchange::Routing back = [&] {
      try {
        return RoutingSerializer::toRouting(doc);
      } catch (const std::exception& e) {
        fail((std::string("the encoder's document is rejected: ") + e.what()).c_str(), doc);
      }
    }();
    if (!(back == r)) fail("routing changed through toJSON and toRouting", origin + " -> " + doc);
  }
  if (!(toID(toJSON(r.getId())) == r.getId())) fail("identifier changed through its text", origin);
}

// A routing's text form, or the type and text of what was thrown instead.
template <typename Read>
std::string outcomeOf(Read&& read) {
  try {
    std::ostringstream out;
    read().toString(out, 0);
    return out.str();
  } catch (const std::exception& e) {
    return std::string("threw ") + typeid(e).name() + ": " + e.what();
  }
}

void documentMode(const std::string& text) {
  namespace reading = orvell::msg_svc::routing;
  // toRouting reads most texts through the fast readers; the document reader is the judge.
  const auto viaDocument = [&] {
    orvell::json::Object document;
    const reading::Fields fields = reading::readDocument(text, document);
    return exchange::Routing(
        toID(std::string(fields.id)), exchange::Address(std::string(fields.srcExchange), std::string(fields.srcQueue)),
        exchange::Address(std::string(fields.dstExchange), std::string(fields.dstQueue)), fields.requestReply);
  };
  if (outcomeOf([&] { return RoutingSerializer::toRouting(text); }) != outcomeOf(viaDocument)) {
    fail("toRouting and the document reader disagree", text);
  }
  // The writer's-layout matcher reads a subset of the direct reader's texts, to the same
  // fields.
  reading::Fields layout;
  if (reading::matchWriterLayout(text, layout)) {
    reading::Fields direct;
    if (!reading::matchPlain(text, direct)) fail("the writer's layout taken, the direct reader refused", text);
    if (layout.dstExchange != direct.dstExchange || layout.dstQueue != direct.dstQueue || layout.id != direct.id ||
        layout.srcExchange != direct.srcExchange || layout.srcQueue != direct.srcQueue ||
        layout.requestReply != direct.requestReply) {
      fail("the writer's layout and the direct reader read different fields", text);
    }
  }
  const exchange::IDType id = toID(text);
  if (!(toID(text) == id)) fail("toID is not deterministic", text);
  if (!(toID(toJSON(id)) == id)) fail("identifier changed through its text", text);

  try {
    checkRoundTrip(RoutingSerializer::toRouting(text), text);
  } catch (const orvell::json::ParserException&) {
  } catch (const std::out_of_range& e) {
    if (std::string(e.what()) != "map::at") fail("unexpected out_of_range text", text);
  } catch (const std::runtime_error& e) {
    if (std::string(e.what()).rfind("invalid conversion: ", 0) != 0) fail("unexpected runtime_error text", text);
  }
}

void routingMode(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const exchange::IDType id(in.ConsumeIntegral<long>(), in.ConsumeIntegral<long>());
  const bool requestReply = in.ConsumeBool();
  std::string srcExchange = in.ConsumeRandomLengthString(64);
  std::string srcQueue = in.ConsumeRandomLengthString(64);
  std::string dstExchange = in.ConsumeRandomLengthString(64);
  std::string dstQueue = in.ConsumeRemainingBytesAsString();
  const exchange::Routing r(id, exchange::Address(srcExchange, srcQueue), exchange::Address(dstExchange, dstQueue),
                            requestReply);
  checkRoundTrip(r, srcExchange + "|" + srcQueue + "|" + dstExchange + "|" + dstQueue);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (data[0] % 2 == 0)
    documentMode(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  else
    routingMode(data + 1, size - 1);
  return 0;
}

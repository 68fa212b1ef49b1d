// The routing document: RoutingSerializer::toJSON / toRouting beside the same encode
// (build a six-member object and write it, or write the six members with RapidJSON's
// Writer) and decode (parse, take the five strings and the boolean) with each peer, and a
// hand-written append of the same text as the limit of encoding; the decode also on the same members in another order.
// Before the timed loops, every peer's text is checked to equal ours and every peer's decode to give our routing's
// fields, so all of them do the same work.
#include <charconv>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <simdjson.h>
#include <boost/json.hpp>
#include <nlohmann/json.hpp>

#include "alloc_counter.h"
#include "serialization/routing_serializer.h"

namespace orvell_bench {
namespace {

namespace exchange = orvell::msg_svc::exchange;
using orvell::msg_svc::serialization::RoutingSerializer;

const exchange::Routing& sampleRouting() {
  // The worked example of the routing serializer: source clients/worker-7, destination
  // orders/inbox, identifier (31, 42); with "requestReply" written as it always is on
  // the wire.
  static const exchange::Routing routing(exchange::IDType(31, 42), exchange::Address("clients", "worker-7"),
                                         exchange::Address("orders", "inbox"), false);
  return routing;
}

// The identifier text the peers write, made without the library: hexadecimal with "0x",
// "0" for zero, negative numbers as their bit pattern.
void appendIdNumber(std::string& out, long value) {
  auto bits = static_cast<unsigned long>(value);
  if (bits == 0) {
    out += '0';
    return;
  }
  char digits[18] = {'0', 'x'};
  auto end = std::to_chars(digits + 2, digits + sizeof digits, bits, 16).ptr;
  out.append(digits, end);
}
std::string peerIdText(const exchange::IDType& id) {
  std::string text;
  appendIdNumber(text, id.first);
  text += ' ';
  appendIdNumber(text, id.second);
  return text;
}

struct Fields {
  std::string dstExchange, dstQueue, id, srcExchange, srcQueue;
  bool requestReply = false;
};

bool sameAsSample(const Fields& f) {
  const exchange::Routing& r = sampleRouting();
  return f.dstExchange == r.getDestination().getExchangeName() && f.dstQueue == r.getDestination().getQueueName() &&
         f.id == peerIdText(r.getId()) && f.srcExchange == r.getSource().getExchangeName() &&
         f.srcQueue == r.getSource().getQueueName() && f.requestReply == r.isRequestReply();
}

const std::string& ourText() {
  static const std::string text = RoutingSerializer::toJSON(sampleRouting(), true);
  return text;
}

// The same members in another order, as another writer might send them (the order
// peerbench's decode_reordered reads).
const std::string& shuffledText() {
  static const std::string text = R"({"srcQueue":"worker-7","requestReply":false,"id":"0x1f 0x2a","dstQueue":"inbox",)"
                                  R"("srcExchange":"clients","dstExchange":"orders"})";
  return text;
}

// ---- encode ----
//
// The peers write from the routing's six members as ready strings, the identifier text
// included, made once outside the timed loop (as ../shared/peerbench gives them);
// toJSON starts from the exchange::Routing and writes the identifier text itself. Two
// kinds of peer: those that build a document and serialize it (nlohmann, rapidjson,
// boost), as toJSON does with the value model, and RapidJSON's SAX Writer writing the six
// members straight into its buffer (rapidjson_writer), which builds nothing.

struct ReadyMembers {
  std::string dstExchange, dstQueue, id, srcExchange, srcQueue;
  bool requestReply = false;
};

const ReadyMembers& readyMembers() {
  static const ReadyMembers members = [] {
    const exchange::Routing& r = sampleRouting();
    return ReadyMembers{r.getDestination().getExchangeName(), r.getDestination().getQueueName(), peerIdText(r.getId()),
                        r.getSource().getExchangeName(),      r.getSource().getQueueName(),      r.isRequestReply()};
  }();
  return members;
}

std::string encodeNlohmann(const ReadyMembers& r) {
  nlohmann::json doc;
  doc["dstExchange"] = r.dstExchange;
  doc["dstQueue"] = r.dstQueue;
  doc["id"] = r.id;
  doc["requestReply"] = r.requestReply;
  doc["srcExchange"] = r.srcExchange;
  doc["srcQueue"] = r.srcQueue;
  return doc.dump();
}

rapidjson::GenericStringRef<char> stringRef(const std::string& s) {
  return rapidjson::StringRef(s.data(), static_cast<rapidjson::SizeType>(s.size()));
}

// A document whose values refer to the ready strings (they outlive it), then written.
std::string encodeRapidjson(const ReadyMembers& r) {
  rapidjson::Document doc(rapidjson::kObjectType);
  auto& alloc = doc.GetAllocator();
  doc.AddMember("dstExchange", stringRef(r.dstExchange), alloc);
  doc.AddMember("dstQueue", stringRef(r.dstQueue), alloc);
  doc.AddMember("id", stringRef(r.id), alloc);
  doc.AddMember("requestReply", r.requestReply, alloc);
  doc.AddMember("srcExchange", stringRef(r.srcExchange), alloc);
  doc.AddMember("srcQueue", stringRef(r.srcQueue), alloc);
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  doc.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

// No document: the Writer's events for the six members, in name order.
std::string encodeRapidjsonWriter(const ReadyMembers& r) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  auto member = [&writer](const char* name, rapidjson::SizeType length, const std::string& value) {
    writer.Key(name, length);
    writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
  };
  writer.StartObject();
  member("dstExchange", 11, r.dstExchange);
  member("dstQueue", 8, r.dstQueue);
  member("id", 2, r.id);
  writer.Key("requestReply", 12);
  writer.Bool(r.requestReply);
  member("srcExchange", 11, r.srcExchange);
  member("srcQueue", 8, r.srcQueue);
  writer.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

std::string encodeBoost(const ReadyMembers& r) {
  boost::json::object doc;
  doc["dstExchange"] = r.dstExchange;
  doc["dstQueue"] = r.dstQueue;
  doc["id"] = r.id;
  doc["requestReply"] = r.requestReply;
  doc["srcExchange"] = r.srcExchange;
  doc["srcQueue"] = r.srcQueue;
  return boost::json::serialize(doc);
}

// The limit: one buffer, the known text appended piece by piece, nothing escaped (the
// sample's names need no escapes).
std::string encodeAppend(const ReadyMembers& r) {
  std::string out;
  out.reserve(96 + r.dstExchange.size() + r.dstQueue.size() + r.id.size() + r.srcExchange.size() + r.srcQueue.size());
  out += "{\"dstExchange\":\"";
  out += r.dstExchange;
  out += "\",\"dstQueue\":\"";
  out += r.dstQueue;
  out += "\",\"id\":\"";
  out += r.id;
  out +=
      r.requestReply ? "\",\"requestReply\":true,\"srcExchange\":\"" : "\",\"requestReply\":false,\"srcExchange\":\"";
  out += r.srcExchange;
  out += "\",\"srcQueue\":\"";
  out += r.srcQueue;
  out += "\"}";
  return out;
}

template <std::string (*Encode)(const ReadyMembers&)>
void encodePeer(benchmark::State& state) {
  const ReadyMembers& members = readyMembers();
  if (Encode(members) != ourText()) {
    state.SkipWithError(("text differs from the library's: " + Encode(members)).c_str());
    return;
  }
  auto before = thread_allocations();
  for (auto _ : state) {
    std::string text = Encode(members);
    benchmark::DoNotOptimize(text);
  }
  report_allocations(state, before);
}

void encodeOrvell(benchmark::State& state) {
  const exchange::Routing& routing = sampleRouting();
  auto before = thread_allocations();
  for (auto _ : state) {
    std::string text = RoutingSerializer::toJSON(routing, true);
    benchmark::DoNotOptimize(text);
  }
  report_allocations(state, before);
}

// ---- decode ----

Fields decodeNlohmann(const std::string& text) {
  nlohmann::json doc = nlohmann::json::parse(text);
  Fields f;
  f.dstExchange = doc.at("dstExchange").get<std::string>();
  f.dstQueue = doc.at("dstQueue").get<std::string>();
  f.id = doc.at("id").get<std::string>();
  f.srcExchange = doc.at("srcExchange").get<std::string>();
  f.srcQueue = doc.at("srcQueue").get<std::string>();
  auto rr = doc.find("requestReply");
  f.requestReply = rr != doc.end() && rr->get<bool>();
  return f;
}

Fields decodeRapidjson(const std::string& text) {
  rapidjson::Document doc;
  doc.Parse(text.data(), text.size());
  if (doc.HasParseError() || !doc.IsObject()) throw std::runtime_error("parse error");
  auto str = [&](const char* key) {
    const rapidjson::Value& v = doc[key];
    return std::string(v.GetString(), v.GetStringLength());
  };
  Fields f;
  f.dstExchange = str("dstExchange");
  f.dstQueue = str("dstQueue");
  f.id = str("id");
  f.srcExchange = str("srcExchange");
  f.srcQueue = str("srcQueue");
  auto rr = doc.FindMember("requestReply");
  f.requestReply = rr != doc.MemberEnd() && rr->value.GetBool();
  return f;
}

Fields decodeBoost(const std::string& text) {
  boost::json::value doc = boost::json::parse(text);
  const boost::json::object& obj = doc.as_object();
  auto str = [&](const char* key) { return std::string(obj.at(key).as_string()); };
  Fields f;
  f.dstExchange = str("dstExchange");
  f.dstQueue = str("dstQueue");
  f.id = str("id");
  f.srcExchange = str("srcExchange");
  f.srcQueue = str("srcQueue");
  const boost::json::value* rr = obj.if_contains("requestReply");
  f.requestReply = rr != nullptr && rr->as_bool();
  return f;
}

// simdjson reads from a padded copy and reuses its parser, as it is meant to be used.
Fields decodeSimdjson(const std::string& text) {
  thread_local simdjson::dom::parser parser;
  simdjson::padded_string padded(text);
  simdjson::dom::object obj = parser.parse(padded).get_object().value();
  auto str = [&](const char* key) { return std::string(obj[key].get_string().value()); };
  Fields f;
  f.dstExchange = str("dstExchange");
  f.dstQueue = str("dstQueue");
  f.id = str("id");
  f.srcExchange = str("srcExchange");
  f.srcQueue = str("srcQueue");
  auto rr = obj["requestReply"];
  f.requestReply = !rr.error() && rr.get_bool().value();
  return f;
}

template <Fields (*Decode)(const std::string&), const std::string& (*Text)() = ourText>
void decode(benchmark::State& state) {
  const std::string& text = Text();
  if (!sameAsSample(Decode(text))) {
    state.SkipWithError("decode gives other fields than the sample routing");
    return;
  }
  auto before = thread_allocations();
  for (auto _ : state) {
    Fields f = Decode(text);
    benchmark::DoNotOptimize(f);
  }
  report_allocations(state, before);
}

template <const std::string& (*Text)() = ourText>
void decodeOrvell(benchmark::State& state) {
  const std::string& text = Text();
  if (!(RoutingSerializer::toRouting(text) == sampleRouting())) {
    state.SkipWithError("toRouting does not give back the sample routing");
    return;
  }
  auto before = thread_allocations();
  for (auto _ : state) {
    exchange::Routing routing = RoutingSerializer::toRouting(text);
    benchmark::DoNotOptimize(routing);
  }
  report_allocations(state, before);
}

BENCHMARK(encodeOrvell)->Name("routing/encode/orvell");
BENCHMARK(encodePeer<encodeNlohmann>)->Name("routing/encode/nlohmann");
BENCHMARK(encodePeer<encodeRapidjson>)->Name("routing/encode/rapidjson");
BENCHMARK(encodePeer<encodeRapidjsonWriter>)->Name("routing/encode/rapidjson_writer");
BENCHMARK(encodePeer<encodeBoost>)->Name("routing/encode/boost");
BENCHMARK(encodePeer<encodeAppend>)->Name("routing/encode/append");

BENCHMARK(decodeOrvell<>)->Name("routing/decode/orvell");
BENCHMARK(decode<decodeNlohmann>)->Name("routing/decode/nlohmann");
BENCHMARK(decode<decodeRapidjson>)->Name("routing/decode/rapidjson");
BENCHMARK(decode<decodeBoost>)->Name("routing/decode/boost");
BENCHMARK(decode<decodeSimdjson>)->Name("routing/decode/simdjson");

BENCHMARK(decodeOrvell<shuffledText>)->Name("routing/decode_shuffled/orvell");
BENCHMARK(decode<decodeNlohmann, shuffledText>)->Name("routing/decode_shuffled/nlohmann");
BENCHMARK(decode<decodeRapidjson, shuffledText>)->Name("routing/decode_shuffled/rapidjson");
BENCHMARK(decode<decodeBoost, shuffledText>)->Name("routing/decode_shuffled/boost");
BENCHMARK(decode<decodeSimdjson, shuffledText>)->Name("routing/decode_shuffled/simdjson");

}  // namespace
}  // namespace orvell_bench

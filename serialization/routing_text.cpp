// The readers of a routing document text; see routing_text.h. toRouting tries the
// canonical reader first: it allocates only the routing's own strings, where the document
// costs a map node per member and a string per key and value before any is read.
#include "serialization/detail/routing_text.h"

#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "json/parser.h"
#include "json/value.h"
#include "serialization/id_text.h"

namespace orvell::msg_svc::serialization::routing_text {

namespace {

// A forward reader over the text that never reads past its end.
class Cursor {
 public:
  explicit Cursor(const std::string& text) noexcept
      : p_(text.data()), end_(text.data() + text.size()) {}

  bool atEnd() const noexcept { return p_ == end_; }

  // Takes word (without its NUL) if the text continues with it.
  template <std::size_t N>
  bool take(const char (&word)[N]) noexcept {
    constexpr std::size_t length = N - 1;
    if (static_cast<std::size_t>(end_ - p_) < length || std::memcmp(p_, word, length) != 0) {
      return false;
    }
    p_ += length;
    return true;
  }

  // Takes a string's contents and its closing quote (the opening one was part of the
  // word before). Refuses a backslash, which the parser decodes, and bytes below 0x20:
  // the parser copies those unchanged today, but the writer never leaves them raw, so no
  // text of the writer is lost by leaving them to the parser.
  bool takePlainString(std::string_view& out) noexcept {
    const char* const first = p_;
    for (const char* q = first; q != end_; ++q) {
      const auto byte = static_cast<unsigned char>(*q);
      if (byte == '"') {
        out = std::string_view(first, static_cast<std::size_t>(q - first));
        p_ = q + 1;
        return true;
      }
      if (byte == '\\' || byte < 0x20) return false;
    }
    return false;
  }

 private:
  const char* p_;
  const char* const end_;
};

// The members fromDocument reads, found in one pass over the document instead of a lookup
// (with a key string built and compared several times) per member.
struct RoutingMembers {
  json::Value* id = nullptr;
  json::Value* dstExchange = nullptr;
  json::Value* dstQueue = nullptr;
  json::Value* srcExchange = nullptr;
  json::Value* srcQueue = nullptr;
  json::Value* requestReply = nullptr;
};

template <std::size_t N>
bool named(const std::string& key, const char (&name)[N]) noexcept {
  return key.size() == N - 1 && std::memcmp(key.data(), name, N - 1) == 0;
}

RoutingMembers findMembers(json::Object& document) noexcept {
  RoutingMembers found;
  for (auto& [key, value] : document) {
    switch (key.size()) {
      case 2:
        if (named(key, "id")) found.id = &value;
        break;
      case 8:
        if (named(key, "dstQueue")) found.dstQueue = &value;
        else if (named(key, "srcQueue")) found.srcQueue = &value;
        break;
      case 11:
        if (named(key, "dstExchange")) found.dstExchange = &value;
        else if (named(key, "srcExchange")) found.srcExchange = &value;
        break;
      case 12:
        if (named(key, "requestReply")) found.requestReply = &value;
        break;
      default:
        break;
    }
  }
  return found;
}

// What std::map::at throws for a missing key.
json::Value& present(json::Value* member) {
  if (member == nullptr) throw std::out_of_range("map::at");
  return *member;
}

}  // namespace

bool matchCanonical(const std::string& text, CanonicalFields& out) noexcept {
  Cursor c(text);
  if (!c.take("{\"dstExchange\":\"") || !c.takePlainString(out.dstExchange) ||
      !c.take(",\"dstQueue\":\"") || !c.takePlainString(out.dstQueue) ||
      !c.take(",\"id\":\"") || !c.takePlainString(out.id) || !c.take(",\"")) {
    return false;
  }
  out.requestReply = false;
  if (c.take("requestReply\":")) {
    if (c.take("true,\"")) {
      out.requestReply = true;
    } else if (!c.take("false,\"")) {
      return false;
    }
  }
  return c.take("srcExchange\":\"") && c.takePlainString(out.srcExchange) &&
         c.take(",\"srcQueue\":\"") && c.takePlainString(out.srcQueue) && c.take("}") &&
         c.atEnd();
}

exchange::Routing fromCanonical(const CanonicalFields& fields) {
  // The same call as fromDocument's: toID takes a std::string.
  const exchange::IDType id = toID(std::string(fields.id));
  return exchange::Routing(
      id, exchange::Address(std::string(fields.srcExchange), std::string(fields.srcQueue)),
      exchange::Address(std::string(fields.dstExchange), std::string(fields.dstQueue)),
      fields.requestReply);
}

exchange::Routing fromDocument(const std::string& text) {
  json::Object document;
  json::parse_document(text, document);
  const RoutingMembers members = findMembers(document);

  // Every required member is looked up before any is converted, so a missing member is
  // reported ahead of a member of the wrong kind.
  json::Value& id = present(members.id);
  json::Value& dstExchange = present(members.dstExchange);
  json::Value& dstQueue = present(members.dstQueue);
  json::Value& srcExchange = present(members.srcExchange);
  json::Value& srcQueue = present(members.srcQueue);

  const auto& idText = id.get<std::string>();
  auto& dstQueueText = dstQueue.get<std::string>();
  auto& dstExchangeText = dstExchange.get<std::string>();
  auto& srcQueueText = srcQueue.get<std::string>();
  auto& srcExchangeText = srcExchange.get<std::string>();

  bool requestReply = false;
  if (members.requestReply != nullptr) requestReply = members.requestReply->get<bool>();

  // The document is thrown away, so its strings can move into the addresses.
  return exchange::Routing(
      toID(idText), exchange::Address(std::move(srcExchangeText), std::move(srcQueueText)),
      exchange::Address(std::move(dstExchangeText), std::move(dstQueueText)), requestReply);
}

}  // namespace orvell::msg_svc::serialization::routing_text

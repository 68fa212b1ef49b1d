// The one reading of a routing document, the JSON object a routing frame carries: the
// routing serializer's decoding (a layer up) and the AMQP carrier's choice of where to
// publish (a layer down, which must not link the serializer) both call read(), so that a
// text the carrier publishes is one the receiver decodes, to the same destination, and the
// member checks live here only. Internal: compiled into each of the two libraries (hidden
// there), not installed.
//
// read() tries, in this order: a one-pass matcher of the writer's own layout; a direct
// reader of the routing object without escapes, nesting or typed-array members, in any
// member order and spacing, read without building a document; and every other text
// through json::parse_document and the member checks of readDocument(). The two fast
// readers take only texts that readDocument() reads without a failure, to the same fields.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"

namespace orvell::msg_svc::routing {

// The six members a routing is made of: the five strings' contents and the flag (false
// when absent). Views into the text, or into the document read() was given.
struct Fields {
  std::string_view dstExchange;
  std::string_view dstQueue;
  std::string_view id;
  std::string_view srcExchange;
  std::string_view srcQueue;
  bool requestReply = false;
};

// The fields of any text through the JSON reader: json::ParserException for a text that is
// not one JSON object; std::out_of_range ("map::at") for a missing "id", "dstExchange",
// "dstQueue", "srcExchange" or "srcQueue", all five looked up before any is converted;
// std::runtime_error ("invalid conversion: ...") for one of them that is not a string,
// checked in the order id, dstQueue, dstExchange, srcQueue, srcExchange, then for a
// "requestReply" that is not a boolean. A repeated member counts once, the first.
Fields readDocument(const std::string& text, json::Object& document);

// Whether text is exactly what the routing serializer writes for names without a byte it
// escapes: the members in name order, no white space, "requestReply" present or not; the
// five strings' contents may hold any byte but a backslash. Every text it takes,
// matchPlain takes too, to the same fields; it only reads them faster.
bool matchWriterLayout(std::string_view text, Fields& out) noexcept;

// Whether text is, from its first to its last byte, one JSON object whose member names and
// values are strings without a backslash or the words true and false, with the parser's
// white space between tokens, no member named "zqtype" or "zqdata", the five string
// members present (first of each name) and "requestReply" absent or a boolean: texts
// readDocument() reads without a failure, to the same fields. A text that is refused may
// still be a valid document.
bool matchPlain(std::string_view text, Fields& out) noexcept;

// The fields of a routing document: the first of the three readers that takes it. The
// document reader's members go into `document`, which is made only then (the fields point
// into it). Throws what readDocument() throws. Inline, so that a caller's fields and the
// fast readers' calls are the same as if it called them itself.
inline Fields read(const std::string& text, std::optional<json::Object>& document) {
  Fields fields;
  if (!matchWriterLayout(text, fields) && !matchPlain(text, fields)) fields = readDocument(text, document.emplace());
  return fields;
}

}  // namespace orvell::msg_svc::routing

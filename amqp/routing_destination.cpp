// The destination members of a routing document, read by the routing document's one
// reading (see detail/routing_destination.h).
#include "amqp/detail/routing_destination.h"

#include <optional>
#include <string>

#include "json/value.h"
#include "routing/document_reading.h"

namespace orvell::msg_svc::amqp::detail {

Destination readDestination(const std::string& document) {
  std::optional<json::Object> members;  // for a text neither fast reader takes
  const routing::Fields fields = routing::read(document, members);
  return Destination{std::string(fields.dstExchange), std::string(fields.dstQueue)};
}

}  // namespace orvell::msg_svc::amqp::detail

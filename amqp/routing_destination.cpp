// The destination members of a routing document, read through the layer's JSON reader
// with the routing serializer's checks (see detail/routing_destination.h).
#include "amqp/detail/routing_destination.h"

#include <utility>

#include "json/parser.h"
#include "json/value.h"
#include "routing/document_members.h"

namespace orvell::msg_svc::amqp::detail {

Destination readDestination(const std::string& document) {
  namespace member = routing::member;
  json::Object members;
  json::parse_document(document, members);
  // In the decoding's order: every required member is looked up (std::map::at throws for a
  // missing one) before any is converted (get throws for one of another kind).
  json::Value& id = members.at(member::id);
  json::Value& dstExchange = members.at(member::dstExchange);
  json::Value& dstQueue = members.at(member::dstQueue);
  json::Value& srcExchange = members.at(member::srcExchange);
  json::Value& srcQueue = members.at(member::srcQueue);
  for (json::Value* text : {&id, &dstQueue, &dstExchange, &srcQueue, &srcExchange}) text->get<std::string>();
  if (const auto flag = members.find(member::requestReply); flag != members.end()) flag->second.get<bool>();
  return Destination{std::move(dstExchange.get<std::string>()), std::move(dstQueue.get<std::string>())};
}

}  // namespace orvell::msg_svc::amqp::detail

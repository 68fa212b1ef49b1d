// The order service's client: places --orders orders with the server over the AMQP
// carrier through the generated client, its replies coming to this client's own queue, and
// waits up to --timeout for them. Exits 0 when every order got exactly one reply and it was
// the right one, 1 when a reply was lost, duplicated or wrong, 2 for a bad command line.
#include <chrono>
#include <exception>
#include <iostream>

#include <unistd.h>

#include "amqp/amqp_message_stream.h"
#include "order_options.h"
#include "order_service.h"
#include "serialization/serialization_stream.h"

using namespace orvell::msg_svc;
namespace common = orvell::zentari::common;

int main(int argc, char** argv) {
  int exitCode = 0;
  auto options = order_service::parseOptions(
      {"order_client", "Sends orders to the order server over an AMQP broker.", true, true}, argc, argv, exitCode);
  if (!options) return exitCode;
  if (options->name.empty()) options->name = "client-" + std::to_string(getpid());
  const std::string replyQueue = "order-replies-" + options->name;

  std::shared_ptr<amqp::AmqpMessageStream> carrier;
  try {
    carrier = amqp::AmqpMessageStream::create(order_service::clientCarrierOptions(options->carrierUrl, replyQueue));
  } catch (const std::exception& error) {
    std::cerr << "order_client: the broker cannot be used: " << error.what() << '\n';
    return 1;
  }
  const auto stream = serialization::SerializationStream::create(
      carrier, common::serialization::SerializationContext(false, 0), order_service::makeRegistry(),
      common::session::SessionType::Client, "", "", "");
  // Replies come to this client's own queue; a request without its reply by --timeout is given up.
  const auto channel =
      protobuf::RpcChannel::create(stream, exchange::Address(order_service::kClientExchange, replyQueue),
                                   {std::chrono::seconds(options->timeoutSeconds)});
  const order_service::ClientResult result = order_service::placeOrders(channel, options->name, options->orders,
                                                                        std::chrono::seconds(options->timeoutSeconds));
  channel->close();
  carrier->terminate();
  std::cout << "order_client " << options->name << ": " << options->orders << " orders sent, " << result.matched
            << " replies matched, " << result.lost << " lost, " << result.unexpected << " unexpected, "
            << carrier->errorCount() << " carrier reports\n";
  return result.ok() ? 0 : 1;
}

// The order service's client: sends --orders PlaceOrder requests to the server over the
// AMQP carrier, each a request-reply envelope with this client's reply queue as its
// source, and waits up to --timeout for the replies. Exits 0 when every order got exactly
// one reply and it was the right one, 1 when a reply was lost, duplicated or wrong, 2 for
// a bad command line.
#include <chrono>
#include <exception>
#include <iostream>

#include <unistd.h>

#include "amqp/amqp_message_stream.h"
#include "order_options.h"
#include "order_service.h"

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
  order_service::Client client(stream, options->name, replyQueue);
  client.run(options->orders, std::chrono::seconds(options->timeoutSeconds));
  carrier->terminate();
  std::cout << "order_client " << options->name << ": " << options->orders << " orders sent, " << client.matched()
            << " replies matched, " << client.lost() << " lost, " << client.unexpected() << " unexpected, "
            << carrier->errorCount() << " carrier reports\n";
  return client.ok() ? 0 : 1;
}

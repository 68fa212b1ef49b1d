// The order service's server: answers orders from any number of clients over the AMQP
// carrier until it has answered --orders of them (the sum of all its clients') or
// --timeout passes. Exits 0 when it answered them all and handled no order twice, 1
// otherwise, 2 for a bad command line.
#include <chrono>
#include <exception>
#include <iostream>
#include <memory>
#include <thread>

#include "amqp/amqp_message_stream.h"
#include "order_options.h"
#include "order_service.h"
#include "protobuf/rpc_server.h"
#include "serialization/serialization_stream.h"

using namespace orvell::msg_svc;
namespace common = orvell::zentari::common;

int main(int argc, char** argv) {
  int exitCode = 0;
  const auto options = order_service::parseOptions({"order_server", "Answers orders over an AMQP broker.", true, false},
                                                   argc, argv, exitCode);
  if (!options) return exitCode;

  std::shared_ptr<amqp::AmqpMessageStream> carrier;
  try {
    carrier = amqp::AmqpMessageStream::create(order_service::serverCarrierOptions(options->carrierUrl));
  } catch (const std::exception& error) {
    std::cerr << "order_server: the broker cannot be used: " << error.what() << '\n';
    return 1;
  }
  const auto stream = serialization::SerializationStream::create(
      carrier, common::serialization::SerializationContext(false, 0), order_service::makeRegistry(),
      common::session::SessionType::Server, "", "", "");
  const auto orders = std::make_shared<order_service::Orders>();
  protobuf::RpcServer server(stream, {orders});
  std::cout << "order_server: answering orders on queue " << order_service::kServerQueue << " at "
            << carrier->redactedUrl() << std::endl;

  const bool all = orders->waitForOrders(options->orders, std::chrono::seconds(options->timeoutSeconds));
  const bool flushed = stream->flush(false);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a late copy would arrive now
  carrier->terminate();
  std::cout << "order_server: answered " << orders->answered() << " of " << options->orders << " orders, "
            << server.repeated() << " duplicates, " << carrier->errorCount() << " carrier reports"
            << (all ? "" : " (timed out)") << '\n';
  return all && flushed && server.repeated() == 0 ? 0 : 1;
}

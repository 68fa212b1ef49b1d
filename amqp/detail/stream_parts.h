// The parts of one AmqpMessageStream, shared by the stream object, its connection thread
// and its completion threads (each thread holds them while it runs, so a stream destroyed
// on one of its own threads leaves them to finish). The map of the parts is at the top of
// amqp/amqp_message_stream.h.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "amqp/amqp_message_stream.h"
#include "amqp/amqp_options.h"
#include "amqp/amqp_url.h"
#include "amqp/detail/broker_connection.h"
#include "amqp/detail/confirm_ledger.h"
#include "amqp/detail/connection_thread.h"
#include "amqp/detail/delivery_queue.h"
#include "amqp/detail/message_gatherer.h"
#include "amqp/detail/report_log.h"
#include "amqp/detail/write_handoff.h"
#include "wire/wire_codec.h"

namespace orvell::msg_svc::amqp {

struct AmqpMessageStream::Parts {
  // `factory` makes the connections (AmqpConnections when empty; the internal tests give
  // a scripted one).
  Parts(AmqpOptions opts, std::vector<AmqpAddress> nodeAddresses, detail::ConnectionFactory factory = {});

  // Refuses later writes and reads, reports each body not yet published (terminated)
  // and ends every wait; `stopThreads` also lets the completion threads run out.
  void stop(bool stopThreads);
  // Thread bodies; each holds the parts while it runs.
  static void runConnection(std::shared_ptr<Parts> parts, std::unique_ptr<detail::BrokerConnection> connection);
  static void runCompletions(std::shared_ptr<Parts> parts);

  const AmqpOptions options;
  const std::vector<AmqpAddress> nodes;          // url, then urls (AmqpOptions)
  const std::vector<std::string> redactedNodes;  // theirs, for every text
  const std::string redactedUrl;                 // the first node's
  const std::string sender;                      // the random first half of every message key of this stream
  const wire::DecodeLimits limits;

  detail::ReportLog reports;
  detail::MessageGatherer gatherer;
  std::atomic<bool> writeClosed{false};
  detail::WriteHandoff handoff;
  detail::ConfirmLedger ledger;
  detail::DeliveryQueue deliveries;
  detail::ConnectionThread connection;
};

}  // namespace orvell::msg_svc::amqp

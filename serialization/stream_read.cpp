// Read path: the read operations hand the carrier an adapter that holds the stream and
// the caller's handler; on a carrier completion thread each delivered MultiMessage
// becomes a message or an envelope (routing translated back from the aliases) and goes
// to the handler. A delivery that cannot be turned into a result is reported to the
// carrier with the wire message's identifier and never reaches the handler.
#include <stdexcept>
#include <string>

#include <boost/make_shared.hpp>

#include "interfaces/carrier/transport_exception.h"
#include "interfaces/diag/fatal.h"
#include "serialization/detail/diagnostic_log.h"
#include "serialization/detail/diagnostic_records.h"
#include "serialization/detail/failure_report.h"
#include "serialization/detail/observed.h"
#include "serialization/report_categories.h"
#include "serialization/serialization_stream.h"

namespace orvell::msg_svc::serialization {

namespace {

using zentari::carrier::stream::Severity;
using zentari::carrier::stream::TransportException;
using WireMessage = zentari::carrier::message::Message;
using MultiMessage = zentari::carrier::message::MultiMessage;

// Lines and function texts the fatal-check facility reports for an empty self-reference;
// they are fixed so that reports stay comparable across builds.
constexpr int readHandlerCheckLine = 793;
constexpr const char* readHandlerFunctionText =
    "orvell::zentari::carrier::message::MessageStream::ReadAsyncHandler "
    "orvell::msg_svc::serialization::SerializationStream::privateReadHandler(ReadEnvelopeAsyncHandler&&)";
constexpr int readMessageCheckLine = 743;
constexpr const char* readMessageFunctionText =
    "void orvell::msg_svc::serialization::SerializationStream::readMessageAsync(ReadMessageAsyncHandler&&)";

constexpr detail::FailureCategories readEnvelopeCategories{category::readEnvelopeBoostException,
                                                           category::readEnvelopeStdException};
constexpr detail::FailureCategories readMessageCategories{category::readMessageBoostException,
                                                          category::readMessageStdException};

void checkSelf(bool holds, int line, const char* function) {
  if (!holds && orvell::core::diag::assertionsFatal()) {
    orvell::core::diag::terminate("static_cast<bool>(self)", "SerializationStream", line, function);
  }
}

// The delivery as a MultiMessage. A completion that is not canceled but carries no wire
// message, or one of another class, cannot be read; it is reported like any other
// delivery failure (the message, if any, is destroyed with `wire`).
std::unique_ptr<MultiMessage> takeMultiMessage(std::unique_ptr<WireMessage>& wire) {
  if (!wire) {
    throw TransportException("No wire message in a read completion that was not canceled.", Severity::Error,
                             category::missingWireMessage, 0);
  }
  if (dynamic_cast<MultiMessage*>(wire.get()) == nullptr) {
    throw TransportException("Wire message read from the wire is not a multi-frame message.", Severity::Error,
                             category::unexpectedWireMessage, 0);
  }
  return std::unique_ptr<MultiMessage>(static_cast<MultiMessage*>(wire.release()));
}

}  // namespace

void SerializationStream::readEnvelopeAsync(ReadEnvelopeAsyncHandler&& handler) {
  carrierStream->readMessageAsync(privateReadHandler(std::move(handler)));
}

void SerializationStream::readAllEnvelopes(ReadEnvelopeAsyncHandler&& handler) {
  carrierStream->readAllMessages(privateReadHandler(std::move(handler)));
}

SerializationStream::MessageStream::ReadAsyncHandler SerializationStream::privateReadHandler(
    ReadEnvelopeAsyncHandler&& handler) {
  std::shared_ptr<SerializationStream> self = shared_from_this();
  checkSelf(static_cast<bool>(self), readHandlerCheckLine, readHandlerFunctionText);
  // The stored handler is only called, never moved out (privateReadEnvelope takes it by
  // reference), so a continuous read can invoke the adapter any number of times.
  return [self = std::move(self), handler = std::move(handler)](std::unique_ptr<WireMessage>&& wire,
                                                                bool canceled) mutable {
    self->privateReadEnvelope(std::move(handler), std::move(wire), canceled);
  };
}

void SerializationStream::readMessageAsync(ReadMessageAsyncHandler&& handler) {
  std::shared_ptr<SerializationStream> self = shared_from_this();
  checkSelf(static_cast<bool>(self), readMessageCheckLine, readMessageFunctionText);
  carrierStream->readMessageAsync([self = std::move(self), handler = std::move(handler)](
                                      std::unique_ptr<WireMessage>&& wire, bool canceled) mutable {
    self->privateReadMessage(std::move(handler), std::move(wire), canceled);
  });
}

std::future<boost::shared_ptr<const exchange::Envelope>> SerializationStream::readEnvelope() {
  auto promise = std::make_shared<std::promise<boost::shared_ptr<const exchange::Envelope>>>();
  readEnvelopeAsync([promise](boost::shared_ptr<const exchange::Envelope>&& envelope, bool canceled) {
    if (canceled) {
      promise->set_value(boost::shared_ptr<const exchange::Envelope>());
    } else {
      promise->set_value(std::move(envelope));
    }
  });
  return promise->get_future();
}

std::future<boost::shared_ptr<const exchange::Message>> SerializationStream::readMessage() {
  auto promise = std::make_shared<std::promise<boost::shared_ptr<const exchange::Message>>>();
  readMessageAsync([promise](boost::shared_ptr<const exchange::Message>&& message, bool canceled) {
    if (canceled) {
      promise->set_value(boost::shared_ptr<const exchange::Message>());
    } else {
      promise->set_value(std::move(message));
    }
  });
  return promise->get_future();
}

void SerializationStream::privateReadEnvelope(ReadEnvelopeAsyncHandler&& handler, std::unique_ptr<WireMessage>&& wire,
                                              bool canceled) {
  if (canceled) {
    detail::logReadEnvelopeCanceled(diagnosticLogger, sessionType);
    handler(boost::shared_ptr<const exchange::Envelope>(), true);
    return;
  }
  const std::shared_ptr<const Registry> snapshot = registrySnapshot();
  StreamObserver* const observer = currentObserver.load(std::memory_order_acquire);
  std::unique_ptr<WireMessage> owned = std::move(wire);
  const unsigned long messageID = owned ? owned->messageID : 0;
  std::unique_ptr<MultiMessage> multiMessage;
  try {
    multiMessage = takeMultiMessage(owned);
    const unsigned long routingFrame = multiMessage->routingFrameIndex;
    if (routingFrame == 0) {
      throw TransportException("Unable to find routing frame within message read from the wire.", Severity::Error,
                               category::missingRoutingFrame, 0);
    }
    exchange::Routing routing =
        privateLookupRoutingSerializer(snapshot)->deserialize(routingFrame, multiMessage, snapshot, context);
    boost::shared_ptr<const exchange::Message> message = privateDeserializeMessage(snapshot, multiMessage);
    if (!clientAlias.empty()) {
      routing = translateIncoming(routing);
    }
    boost::shared_ptr<const exchange::Envelope> envelope =
        boost::make_shared<const exchange::Envelope>(message, routing);
    detail::logReadEnvelope(diagnosticLogger, sessionType, message.get());
    const detail::HandlerTiming timing(observer);
    handler(std::move(envelope), false);
  } catch (const std::exception&) {
    const detail::CaughtFailure failure = detail::currentFailure(readEnvelopeCategories, messageID);
    carrierStream->reportError(failure.report);
    detail::observeReport(observer, failure.report);
  }
}

void SerializationStream::privateReadMessage(ReadMessageAsyncHandler&& handler, std::unique_ptr<WireMessage>&& wire,
                                             bool canceled) {
  if (canceled) {
    detail::logReadMessageCanceled(diagnosticLogger, sessionType);
    handler(boost::shared_ptr<const exchange::Message>(), true);
    return;
  }
  const std::shared_ptr<const Registry> snapshot = registrySnapshot();
  StreamObserver* const observer = currentObserver.load(std::memory_order_acquire);
  const unsigned long messageID = wire ? wire->messageID : 0;
  std::unique_ptr<WireMessage> owned = std::move(wire);
  std::unique_ptr<MultiMessage> multiMessage;
  try {
    multiMessage = takeMultiMessage(owned);
    boost::shared_ptr<const exchange::Message> message = privateDeserializeMessage(snapshot, multiMessage);
    detail::logReadMessage(diagnosticLogger, sessionType, message.get());
    const detail::HandlerTiming timing(observer);
    handler(std::move(message), false);
  } catch (const std::exception&) {
    const detail::CaughtFailure failure = detail::currentFailure(readMessageCategories, messageID);
    carrierStream->reportError(failure.report);
    detail::observeReport(observer, failure.report);
  }
}

exchange::Routing SerializationStream::translateIncoming(const exchange::Routing& routing) const {
  std::string realQueue;
  {
    std::lock_guard<std::mutex> lock(registryMutex);
    realQueue = serverRealQueue;
  }
  const std::string& decodedQueue = routing.getDestination().getQueueName();
  const exchange::Address destination(localExchangeName, decodedQueue == realQueue ? serverAliasQueue : decodedQueue);
  const exchange::Address source(serverAlias, routing.getSource().getQueueName());
  return exchange::Routing(routing.getId(), source, destination, routing.isRequestReply());
}

}  // namespace orvell::msg_svc::serialization

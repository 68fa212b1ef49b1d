// Write path: one write becomes one wire message (start frame, routing frame for an
// envelope, the message serializer's frames, end frame), sent under writeMutex so that
// the frames of two writes never interleave. Failures inside the write body are noted in
// the fast event log and reported to the carrier; the caller only sees a closed stream
// and the few failures that happen before the body.
#include <optional>
#include <stdexcept>
#include <string>

#include "interfaces/carrier/transport_exception.h"
#include "interfaces/exchange/exchange_api.h"
#include "serialization/detail/diagnostic_log.h"
#include "serialization/detail/diagnostic_records.h"
#include "serialization/detail/failure_report.h"
#include "serialization/detail/observed.h"
#include "serialization/detail/scope_guard.h"
#include "serialization/message_frames.h"
#include "serialization/report_categories.h"
#include "serialization/serialization_stream.h"
#include "threadutil/id_provider.h"

namespace orvell::msg_svc::serialization {

namespace {

using zentari::carrier::stream::Severity;
using zentari::carrier::stream::TransportException;
using zentari::common::serialization::SerializerBase;

// Never 0: a wrapped counter is stepped once more.
unsigned long takeMessageID() {
  auto& generator = zentari::carrier::message::Message::idGenerator_;
  unsigned long id = generator.fetch_add(1) + 1;
  if (id == 0) {
    id = generator.fetch_add(1) + 1;
  }
  return id;
}

// The writes running on this thread, innermost first. writeMutex is recursive, so a
// serializer or registerRequest may write to the same stream from inside a write; that
// inner write shares the context and must hand the outer write's identifier back.
struct ActiveWrite {
  const SerializationStream* stream;
  const ActiveWrite* outer;
};
thread_local const ActiveWrite* activeWrites = nullptr;

class ActiveWriteScope {
 public:
  explicit ActiveWriteScope(const SerializationStream* stream) noexcept : entry_{stream, activeWrites} {
    activeWrites = &entry_;
  }
  ~ActiveWriteScope() { activeWrites = entry_.outer; }
  ActiveWriteScope(const ActiveWriteScope&) = delete;
  ActiveWriteScope& operator=(const ActiveWriteScope&) = delete;

  bool nested() const noexcept {
    for (const ActiveWrite* write = entry_.outer; write != nullptr; write = write->outer) {
      if (write->stream == entry_.stream) {
        return true;
      }
    }
    return false;
  }

 private:
  ActiveWrite entry_;
};

// One write's stretch under writeMutex: the context holds a fresh message identifier
// from construction until the scope ends, however it ends; then the identifier of an
// outer write of this thread on this stream is put back (0 at top level), and the one
// this write ended with is left in endedWithId for the failure report.
class MessageIdScope {
 public:
  MessageIdScope(const SerializationStream* stream, zentari::common::serialization::SerializationContext& context,
                 std::optional<unsigned long>& endedWithId)
      : active_(stream),
        restore_{&context, &endedWithId, active_.nested() ? context.getMessageID() : 0},
        // Captures one pointer: the guard's std::function keeps it in its own buffer,
        // without a heap allocation per write.
        resetMessageID_([restore = &restore_] {
          *restore->endedWithId = restore->context->getMessageID();
          restore->context->setMessageID(restore->id);
        }) {
    context.setMessageID(takeMessageID());
  }

 private:
  struct Restore {
    zentari::common::serialization::SerializationContext* context;
    std::optional<unsigned long>* endedWithId;
    unsigned long id;
  };
  ActiveWriteScope active_;
  Restore restore_;
  detail::ScopeGuard resetMessageID_;
};

struct WriteNames {
  const char* function;
  detail::FailureCategories categories;
};

constexpr WriteNames writeMessageNames{"writeMessage",
                                       {category::writeMessageBoostException, category::writeMessageStdException}};
constexpr WriteNames writeEnvelopeNames{"writeEnvelope",
                                        {category::writeEnvelopeBoostException, category::writeEnvelopeStdException}};

// Runs a write body and turns its failures into one fast event and one report each.
// endedWithId is filled by the body's guard with the identifier the context held when
// the body ended; a failure before the guard existed reports the context's value then.
// The observer, if any, hears of the write once it is out whole, or of its report.
template <class Body>
void runWriteBody(zentari::carrier::message::MessageStream& carrier, zentari::common::logging::FastLogger* fastLogger,
                  StreamObserver* observer, const zentari::common::serialization::SerializationContext& context,
                  const WriteNames& names, Body&& body) {
  std::optional<unsigned long> endedWithId;
  try {
    body(endedWithId);
    if (observer != nullptr) observer->written();
  } catch (const std::exception&) {
    const detail::CaughtFailure failure =
        detail::currentFailure(names.categories, endedWithId.value_or(context.getMessageID()));
    detail::fastLogEvent(fastLogger, "SerializationStream", names.function, failure.kind, failure.report.what());
    carrier.reportError(failure.report);
    detail::observeReport(observer, failure.report);
  }
}

}  // namespace

void SerializationStream::writeMessage(boost::shared_ptr<const exchange::Message>&& message) {
  detail::logWriteMessage(diagnosticLogger, sessionType, message.get());
  if (closed.load()) {
    throw TransportException("Unable to write message to closed stream.", Severity::Error, category::closedStream, 0);
  }
  const std::shared_ptr<const Registry> snapshot = registrySnapshot();

  runWriteBody(
      *carrierStream, fastLogger, currentObserver.load(std::memory_order_acquire), context, writeMessageNames,
      [&](std::optional<unsigned long>& endedWithId) {
        const std::shared_ptr<const MessageSerializer> serializer = privateLookupSerializer(snapshot, message);
        const unsigned int streamId = idProvider->getStreamID();
        const std::string& tag = dynamic_cast<const SerializerBase&>(*serializer).tag();

        // Taken whatever the stream identifier: an identifier of 0 must not let writes interleave.
        std::lock_guard<std::recursive_mutex> lock(writeMutex);
        const MessageIdScope messageId(this, context, endedWithId);

        sendMessageStart(carrierStream, streamId, context.getMessageID(), tag, std::string());
        const unsigned long frameCount = privateWriteMessage(streamId, 1, serializer, snapshot, std::move(message));
        sendMessageEnd(carrierStream, streamId, context.getMessageID(), frameCount, tag, context.sendEndMsgName());
      });
}

void SerializationStream::writeEnvelope(const exchange::Envelope& envelope) {
  if (closed.load()) {
    throw TransportException("Unable to write envelope to closed stream.", Severity::Error, category::closedStream, 0);
  }
  const std::shared_ptr<const Registry> snapshot = registrySnapshot();
  boost::shared_ptr<const exchange::Message> message = envelope.getMessage();
  const exchange::Routing& routing = envelope.getRouting();

  detail::logWriteEnvelope(diagnosticLogger, sessionType, message.get(), routing);

  runWriteBody(
      *carrierStream, fastLogger, currentObserver.load(std::memory_order_acquire), context, writeEnvelopeNames,
      [&](std::optional<unsigned long>& endedWithId) {
        const std::shared_ptr<const MessageSerializer> serializer = privateLookupSerializer(snapshot, message);
        unsigned int streamId = envelope.getStreamId();
        if (streamId == 0) {
          streamId = idProvider->getStreamID();
        }
        const std::string& tag = dynamic_cast<const SerializerBase&>(*serializer).tag();

        std::lock_guard<std::recursive_mutex> lock(writeMutex);
        const MessageIdScope messageId(this, context, endedWithId);

        // The exchange learns of a request before any of its frames leave, with the
        // routing as the application gave it.
        // The process instance is fetched only for a request: its atomic load and reference
        // count are a cache line that every stream's writers would share.
        if (routing.isRequestReply()) {
          const boost::shared_ptr<exchange::ExchangeApi> api = exchange::ExchangeApi::instance();
          if (api) {
            api->registerRequest(routing, context.getMessageID());
          }
        }

        sendMessageStart(carrierStream, streamId, context.getMessageID(), tag, std::string());
        const unsigned long messageFrame = serverAlias.empty()
                                               ? privateWriteRouting(snapshot, streamId, 1, routing)
                                               : privateWriteRouting(snapshot, streamId, 1, translateOutgoing(routing));
        const unsigned long frameCount =
            privateWriteMessage(streamId, messageFrame, serializer, snapshot, std::move(message));
        sendMessageEnd(carrierStream, streamId, context.getMessageID(), frameCount, tag, context.sendEndMsgName());
      });
}

unsigned long SerializationStream::privateWriteMessage(unsigned int streamId, unsigned long frameIndex,
                                                       const std::shared_ptr<const MessageSerializer>& serializer,
                                                       const std::shared_ptr<const Registry>& registry,
                                                       boost::shared_ptr<const exchange::Message>&& message) {
  const boost::shared_ptr<const exchange::Message> local = std::move(message);
  return serializer->serialize(local, streamId, frameIndex, carrierStream, registry, context);
}

unsigned long SerializationStream::privateWriteRouting(const std::shared_ptr<const Registry>& registry,
                                                       unsigned int streamId, unsigned long frameIndex,
                                                       const exchange::Routing& routing) {
  const std::shared_ptr<const RoutingSerializer> serializer = privateLookupRoutingSerializer(registry);
  serializer->serialize(routing, streamId, frameIndex, carrierStream, registry, context);
  // The routing always occupies exactly one frame number, whatever the serializer answers.
  return frameIndex + 1;
}

exchange::Routing SerializationStream::translateOutgoing(const exchange::Routing& routing) const {
  std::string realExchange;
  {
    std::lock_guard<std::mutex> lock(registryMutex);
    realExchange = serverRealExchange;
  }
  const exchange::Address destination(realExchange, routing.getDestination().getQueueName());
  const exchange::Address source(clientAlias, routing.getSource().getQueueName());
  return exchange::Routing(routing.getId(), source, destination, routing.isRequestReply());
}

}  // namespace orvell::msg_svc::serialization

// SerializationStream: the serialization layer's main class. One stream wraps one carrier
// MessageStream of a session. Writing, it turns application messages and envelopes into
// framed wire messages (start frame, routing frame for envelopes, the serializer's
// frames, end frame) under one write lock; reading, it turns the carrier's assembled
// MultiMessages back into messages and envelopes for the caller's handler. Serializers
// come from a replaceable Registry. Failures inside the write and read paths are
// reported to the carrier (MessageStream::reportError) rather than thrown.
//
// The implementation is split by concern: serialization_stream.cpp (construction and
// lifecycle), stream_lookup.cpp, stream_write.cpp, stream_read.cpp and
// stream_deserialize.cpp.
#pragma once

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "interfaces/carrier/message.h"
#include "interfaces/carrier/message_stream.h"
#include "interfaces/common/fast_logger.h"
#include "interfaces/common/registry.h"
#include "interfaces/common/serialization_context.h"
#include "interfaces/common/session_type.h"
#include "interfaces/exchange/envelope.h"
#include "interfaces/exchange/message.h"
#include "interfaces/exchange/routing.h"
#include "interfaces/log/diagnostic_logger.h"
#include "serialization/export.h"
#include "serialization/routing_serializer.h"
#include "serialization/serializer_api.h"

namespace orvell::msg_svc::serialization {

/// Per-thread stream identifiers (threadutil/id_provider.h). The stream only holds a
/// pointer to its provider, so includers do not pay for the concurrent hash map behind it.
class IDProvider;
/// The hooks a monitoring library implements (serialization/observers.h).
class StreamObserver;

/// Turns messages and envelopes into framed wire messages on one carrier MessageStream,
/// and the carrier's delivered MultiMessages back into messages and envelopes for a
/// handler. Always owned by a std::shared_ptr (create()); pending reads hold it alive.
///
/// Threads and locks. Every operation may be called from any thread, concurrently with
/// the others on the same stream. Read handlers run on the carrier's completion threads,
/// possibly several at once; the stream never calls one while it holds a lock of its own.
/// - registryMutex guards currentRegistry, serverRealExchange and serverRealQueue. It is
///   held only while one of them is copied or assigned; no other lock is taken under it.
/// - writeMutex (recursive) is held across the whole frame sequence of one write, and the
///   message identifier in context changes only under it. Called under it, on the
///   writer's thread: the message serializer's and the routing serializer's serialize(),
///   and ExchangeApi::registerRequest for a request-reply envelope. These may write to
///   this stream again from the same thread; the inner write gets an identifier of its
///   own and hands the outer one back. Deserializers and handlers run without it.
/// - closed is an atomic flag: stored by flush, loaded at the start of each write. The
///   other members do not change after construction, apart from the identifier in
///   context; IDProvider, the diagnostic logger and the fast event log lock for themselves.
///
/// Failed reads. A delivery that cannot be turned into a result is reported to the
/// carrier (MessageStream::reportError) and the handler is not called; for readEnvelope()
/// and readMessage() the promise then goes when the carrier drops the read, and the future
/// throws std::future_error with std::future_errc::broken_promise. A std::exception that
/// the handler itself throws for a delivered result is reported to the carrier the same
/// way (a TransportException as it is, any other under the read's Boost or Std exception
/// category, serialization/report_categories.h) and does not reach the completion
/// thread. Exceptions of other types, and whatever the handler of a canceled read
/// throws, pass to the carrier's completion thread.
class ORVELL_SERIALIZATION_API SerializationStream : public std::enable_shared_from_this<SerializationStream> {
 public:
  using MessageStream = zentari::carrier::message::MessageStream;  ///< the carrier stream
  using WireMessage = zentari::carrier::message::Message;          ///< what a carrier delivers
  using MultiMessage = zentari::carrier::message::MultiMessage;    ///< a delivered wire message
  using Registry = zentari::common::serialization::Registry;       ///< where serializers are found
  /// The message identifier of the write in progress and the end-frame tag switch.
  using SerializationContext = zentari::common::serialization::SerializationContext;
  using SessionType = zentari::common::session::SessionType;  ///< client or server side
  using FastLogger = zentari::common::logging::FastLogger;    ///< the process-wide event log
  /// What an application message serializer implements (beside SerializerBase).
  using MessageSerializer = SerializerAPI<exchange::Message, boost::shared_ptr<const exchange::Message>,
                                          boost::shared_ptr<const exchange::Message>>;

  ///@{
  /// canceled false: the pointer holds the result; true: the read was canceled, pointer empty.
  using ReadEnvelopeAsyncHandler = std::function<void(boost::shared_ptr<const exchange::Envelope>&&, bool canceled)>;
  using ReadMessageAsyncHandler = std::function<void(boost::shared_ptr<const exchange::Message>&&, bool canceled)>;
  ///@}

  /// Name of every stream's diagnostic logger.
  static constexpr const char* loggerName = "orvell::msg_svc::transport::layers::serialization::SerializationStream";

  /// A new stream over messageStream, owned by the returned pointer. type is the session
  /// side; clientAlias and serverAlias (both or neither, client streams only) switch on
  /// alias translation, serverAliasQueue is the queue name incoming routings get in place
  /// of the server's real queue.
  ///
  /// Checks its arguments with the fatal-check facility: a carrier stream and a registry
  /// must be given, only a client stream may have aliases, and the two aliases come
  /// together. When the facility lets execution go on after a failed check, an empty
  /// carrier stream or registry still throws std::invalid_argument (a stream without them
  /// could only crash later); inconsistent aliases are accepted as given.
  static std::shared_ptr<SerializationStream> create(const std::shared_ptr<MessageStream>& messageStream,
                                                     const SerializationContext& context,
                                                     const std::shared_ptr<const Registry>& registry, SessionType type,
                                                     const std::string& clientAlias, const std::string& serverAlias,
                                                     const std::string& serverAliasQueue);

  /// Builds the members and checks nothing; prefer create(). A stream built directly has
  /// no shared owner, and its reads throw std::bad_weak_ptr until one is given.
  SerializationStream(const std::shared_ptr<MessageStream>& messageStream, const SerializationContext& context,
                      const std::shared_ptr<const Registry>& registry, SessionType type, const std::string& clientAlias,
                      const std::string& serverAlias, const std::string& serverAliasQueue);
  /// Neither flushes nor terminates the carrier stream.
  ~SerializationStream();

  ///@{
  /// Not copyable: a stream is shared through its std::shared_ptr.
  SerializationStream(const SerializationStream&) = delete;
  SerializationStream& operator=(const SerializationStream&) = delete;
  ///@}

  /// The session side given at creation.
  SessionType type() const noexcept { return sessionType; }
  /// The carrier stream given at creation.
  std::shared_ptr<MessageStream> messageStream() const { return carrierStream; }

  /// Operations already running keep the registry they started with. An empty pointer
  /// throws std::invalid_argument and leaves the registry in force.
  void setRegistry(const std::shared_ptr<const Registry>& registry);
  /// The registry in force now.
  std::shared_ptr<const Registry> registry() const;
  /// The server's real exchange (written into outgoing routings) and queue (compared with
  /// incoming destination queues) when alias translation is on.
  void setServerRealName(const std::string& exchangeName, const std::string& queueName);

  /// The observer told of this stream's writes, reads, handler times and reports
  /// (serialization/observers.h); an empty pointer: none (the default). An observer that
  /// is replaced is kept until the stream goes: an operation that began with it may still
  /// call it.
  void setObserver(std::shared_ptr<StreamObserver> observer);

  /// Stores close into the closed-for-writing flag, then flushes the carrier.
  /// Returns the carrier's flush result.
  bool flush(bool close);
  /// Passed straight to the carrier; the closed flag is not touched.
  bool terminate();
  /// Passed straight to the carrier.
  unsigned long errorCount() const;

  ///@{
  /// Write path. Synchronous: on return every frame has been handed to the carrier, or the
  /// failure has been reported to it. Only a closed stream (TransportException category
  /// "SerializationStream::ClosedStream"), a registry lock failure, a failing diagnostic
  /// record and exceptions not derived from std::exception reach the caller.
  ///
  /// Runs on the caller's thread and holds the stream's write lock across the message's
  /// frames: start frame, for an envelope the routing frame (its routing translated to
  /// the aliases first when they are set), the serializer's frames, end frame. An
  /// envelope without a stream identifier of its own gets the calling thread's; a
  /// request-reply envelope's routing is registered with the exchange API before its
  /// first frame goes out.
  void writeMessage(boost::shared_ptr<const exchange::Message>&& message);
  void writeEnvelope(const exchange::Envelope& envelope);
  ///@}

  /// Read path. Each returns at once; handlers run on the carrier's completion threads.
  /// A delivery that cannot be turned into a result is reported to the carrier and never
  /// reaches the handler. Reads hold the stream alive until the carrier drops them.
  ///
  /// This one reads one envelope: the handler gets it (routing translated back from the
  /// aliases when they are set) and false, or an empty pointer and true when the read is
  /// canceled. Throws std::bad_weak_ptr on a stream that no shared pointer owns.
  void readEnvelopeAsync(ReadEnvelopeAsyncHandler&& handler);
  /// readEnvelopeAsync through a future: the envelope, or an empty pointer when the read
  /// was canceled. A delivery that fails is reported to the carrier and the future gets no
  /// value: it throws std::future_error (broken promise) once the carrier drops the read.
  std::future<boost::shared_ptr<const exchange::Envelope>> readEnvelope();
  /// Like readEnvelopeAsync, for every envelope the carrier delivers, until it cancels.
  void readAllEnvelopes(ReadEnvelopeAsyncHandler&& handler);
  /// Like readEnvelopeAsync for the root message alone: a routing frame, if any, is not
  /// read.
  void readMessageAsync(ReadMessageAsyncHandler&& handler);
  /// readMessageAsync through a future, as readEnvelope.
  std::future<boost::shared_ptr<const exchange::Message>> readMessage();

 private:
  static std::shared_ptr<const MessageSerializer> privateLookupSerializer(
      const std::shared_ptr<const Registry>& registry, const boost::shared_ptr<const exchange::Message>& message);
  static std::shared_ptr<const MessageSerializer> privateLookupSerializer(
      const std::shared_ptr<const Registry>& registry, const std::string& tag);
  static std::shared_ptr<const RoutingSerializer> privateLookupRoutingSerializer(
      const std::shared_ptr<const Registry>& registry);

  unsigned long privateWriteMessage(unsigned int streamId, unsigned long frameIndex,
                                    const std::shared_ptr<const MessageSerializer>& serializer,
                                    const std::shared_ptr<const Registry>& registry,
                                    boost::shared_ptr<const exchange::Message>&& message);
  unsigned long privateWriteRouting(const std::shared_ptr<const Registry>& registry, unsigned int streamId,
                                    unsigned long frameIndex, const exchange::Routing& routing);

  MessageStream::ReadAsyncHandler privateReadHandler(ReadEnvelopeAsyncHandler&& handler);
  void privateReadEnvelope(ReadEnvelopeAsyncHandler&& handler, std::unique_ptr<WireMessage>&& wire, bool canceled);
  void privateReadMessage(ReadMessageAsyncHandler&& handler, std::unique_ptr<WireMessage>&& wire, bool canceled);

  boost::shared_ptr<const exchange::Message> privateDeserializeMessage(const std::shared_ptr<const Registry>& registry,
                                                                       const std::unique_ptr<MultiMessage>& message);

  ORVELL_SERIALIZATION_LOCAL std::shared_ptr<const Registry> registrySnapshot() const;
  // Alias translation: outgoing routings get the client alias as source exchange and the
  // server's real exchange as destination; incoming ones the reverse.
  ORVELL_SERIALIZATION_LOCAL exchange::Routing translateOutgoing(const exchange::Routing& routing) const;
  ORVELL_SERIALIZATION_LOCAL exchange::Routing translateIncoming(const exchange::Routing& routing) const;

  // Declaration order matters: members are built in this order and destroyed in reverse.
  std::shared_ptr<MessageStream> carrierStream;
  SerializationContext context;  ///< its message identifier: set and reset under writeMutex
  std::string clientAlias;
  std::string serverAlias;
  std::string localExchangeName;
  std::string serverAliasQueue;
  mutable std::mutex registryMutex;
  std::shared_ptr<const Registry> currentRegistry;  ///< guarded by registryMutex
  SessionType sessionType;
  orvell::log::basic_diagnostic_logger<char> diagnosticLogger;
  std::string serverRealExchange;   ///< guarded by registryMutex
  std::string serverRealQueue;      ///< guarded by registryMutex
  std::recursive_mutex writeMutex;  ///< held across one write's frames
  std::atomic<bool> closed;         ///< no lock: stored by flush, loaded by each write
  std::shared_ptr<IDProvider> idProvider;
  std::shared_ptr<FastLogger> fastLoggerHolder;
  FastLogger* fastLogger;
  // The observer in force, loaded once per operation; those set are owned by
  // observersSet (guarded by registryMutex) until the stream goes.
  std::atomic<StreamObserver*> currentObserver{nullptr};
  std::vector<std::shared_ptr<StreamObserver>> observersSet;
};

}  // namespace orvell::msg_svc::serialization

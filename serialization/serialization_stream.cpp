// SerializationStream: creation with its argument checks, construction, the registry and
// server-name setters, and the operations passed straight to the carrier stream.
#include "serialization/serialization_stream.h"

#include <stdexcept>

#include "interfaces/diag/fatal.h"
#include "interfaces/exchange/exchange_api.h"
#include "serialization/observers.h"
#include "threadutil/id_provider.h"

namespace orvell::msg_svc::serialization {

namespace {

// The text the fatal-check facility receives as the failing function.
constexpr const char* createFunctionText =
    "static std::shared_ptr<orvell::msg_svc::serialization::SerializationStream> "
    "orvell::msg_svc::serialization::SerializationStream::create(const "
    "std::shared_ptr<orvell::zentari::carrier::message::MessageStream>&, const "
    "orvell::zentari::common::serialization::SerializationContext&, const std::shared_ptr<const "
    "orvell::zentari::common::serialization::Registry>&, "
    "orvell::zentari::common::session::SessionType, const std::string&, const std::string&, "
    "const std::string&)";

// Returns normally when assertionsFatal() is false, so code after a failed check must cope with
// the bad argument itself.
void failCheck(const char* expression, int line) {
  if (orvell::core::diag::assertionsFatal()) {
    orvell::core::diag::terminate(expression, "SerializationStream", line, createFunctionText);
  }
}

// A macro, so that the check's own text and line number reach failCheck; a function would see only
// the resulting bool.
#define ORVELL_CREATE_CHECK(expression) \
  do {                                  \
    if (!(expression)) {                \
      failCheck(#expression, __LINE__); \
    }                                   \
  } while (false)

// Runs inside the constructor's initializer list, so a throw here abandons the construction and
// passes through create to its caller.
std::string localExchangeNameOf(const boost::shared_ptr<exchange::ExchangeApi>& api) {
  // Dereferencing an absent exchange API would crash the process; refuse instead.
  if (!api) {
    throw std::runtime_error("SerializationStream: no exchange API instance to take the local exchange name from");
  }
  return api->getLocalExchangeName();
}

// The same registry behind a control block of this stream's own. Every write and read
// copies the stream's registry pointer (and the serializers found through it); sharing
// the caller's control block would make all streams over one registry count references
// on one cache line.
std::shared_ptr<const zentari::common::serialization::Registry> streamOwned(
    const std::shared_ptr<const zentari::common::serialization::Registry>& registry) {
  // The constructor checks nothing, so an empty pointer can arrive here; it goes back empty, with
  // no holder allocated.
  if (!registry) return registry;
  auto holder = std::make_shared<const std::shared_ptr<const zentari::common::serialization::Registry>>(registry);
  // The aliasing constructor: the result points at the registry but counts on holder, which keeps
  // one reference to the caller's pointer. Two streams over one registry add two to the caller's
  // count, and ten further copies of one stream's pointer change only that stream's holder count.
  return std::shared_ptr<const zentari::common::serialization::Registry>(holder, registry.get());
}

}  // namespace

std::shared_ptr<SerializationStream> SerializationStream::create(const std::shared_ptr<MessageStream>& messageStream,
                                                                 const SerializationContext& context,
                                                                 const std::shared_ptr<const Registry>& registry,
                                                                 SessionType type, const std::string& clientAlias,
                                                                 const std::string& serverAlias,
                                                                 const std::string& serverAliasQueue) {
  ORVELL_CREATE_CHECK(static_cast<bool>(messageStream));
  ORVELL_CREATE_CHECK(static_cast<bool>(registry));
  // A type other than Client fails with even one alias set; with exactly one, the next check fails
  // too.
  ORVELL_CREATE_CHECK((type == SessionType::Client) || (clientAlias.empty() && serverAlias.empty()));
  // Passes for two empty or two filled aliases; "a" with "" fails.
  ORVELL_CREATE_CHECK((clientAlias.empty() && serverAlias.empty()) || (!clientAlias.empty() && !serverAlias.empty()));

  // Reached only when failed checks are not fatal. Without a carrier stream or a
  // registry every later operation would dereference nothing.
  if (!messageStream) {
    throw std::invalid_argument("SerializationStream::create: no carrier message stream given");
  }
  if (!registry) {
    throw std::invalid_argument("SerializationStream::create: no serializer registry given");
  }
  // make_shared also sets the weak pointer of enable_shared_from_this, which reads need to hold
  // the stream alive.
  return std::make_shared<SerializationStream>(messageStream, context, registry, type, clientAlias, serverAlias,
                                               serverAliasQueue);
}

#undef ORVELL_CREATE_CHECK

// Initializers run in the header's declaration order, so fastLoggerHolder must stay declared
// before fastLogger, which is taken from it. Inside the initializers the names mean the
// parameters: with serverAlias "" and serverAliasQueue "q", the stored queue name is empty.
SerializationStream::SerializationStream(const std::shared_ptr<MessageStream>& messageStream,
                                         const SerializationContext& context,
                                         const std::shared_ptr<const Registry>& registry, SessionType type,
                                         const std::string& clientAlias, const std::string& serverAlias,
                                         const std::string& serverAliasQueue)
    : carrierStream(messageStream),
      context(context),
      clientAlias(clientAlias),
      serverAlias(serverAlias),
      localExchangeName(localExchangeNameOf(exchange::ExchangeApi::instance())),
      serverAliasQueue(serverAlias.empty() ? std::string() : serverAliasQueue),
      currentRegistry(streamOwned(registry)),
      sessionType(type),
      diagnosticLogger(loggerName),
      closed(false),
      idProvider(std::make_shared<IDProvider>()),
      fastLoggerHolder(FastLogger::instance()),
      fastLogger(fastLoggerHolder.get()) {}

// Members go in reverse declaration order, so the observers are released before the carrier stream
// pointer.
SerializationStream::~SerializationStream() = default;

void SerializationStream::setRegistry(const std::shared_ptr<const Registry>& registry) {
  if (!registry) {
    throw std::invalid_argument("SerializationStream::setRegistry: empty registry; the current one stays");
  }
  // Wrapped before locking, so the allocation happens outside registryMutex.
  std::shared_ptr<const Registry> owned = streamOwned(registry);
  std::lock_guard<std::mutex> lock(registryMutex);
  // The swap leaves the old registry in owned, which is declared before lock and so released after
  // the mutex is unlocked. If that was the last reference, the registry's destructor runs without
  // the lock.
  currentRegistry.swap(owned);
}

std::shared_ptr<const SerializationStream::Registry> SerializationStream::registry() const {
  return registrySnapshot();
}

// The copy is made before lock is destroyed, and it keeps its registry alive even if setRegistry
// replaces it right afterwards.
std::shared_ptr<const SerializationStream::Registry> SerializationStream::registrySnapshot() const {
  std::lock_guard<std::mutex> lock(registryMutex);
  return currentRegistry;
}

void SerializationStream::setObserver(std::shared_ptr<StreamObserver> observer) {
  std::lock_guard<std::mutex> lock(registryMutex);
  // Taken before the move below empties observer.
  StreamObserver* const raw = observer.get();
  if (observer) observersSet.push_back(std::move(observer));
  // Published only after observersSet owns it; if push_back throws, the previous observer stays in
  // force. An empty pointer stores null, and earlier observers remain owned.
  currentObserver.store(raw, std::memory_order_release);
}

void SerializationStream::setServerRealName(const std::string& exchangeName, const std::string& queueName) {
  // One lock covers both names, so a reader holding it cannot pair a new exchange with an old
  // queue.
  std::lock_guard<std::mutex> lock(registryMutex);
  serverRealExchange = exchangeName;
  serverRealQueue = queueName;
}

bool SerializationStream::flush(bool close) {
  // Stored before the carrier flush and kept whatever that returns. writeMutex is not taken, so a
  // write already past its check continues, and flush(false) clears an earlier true.
  closed.store(close);
  return carrierStream->flush();
}

bool SerializationStream::terminate() { return carrierStream->terminate(); }

unsigned long SerializationStream::errorCount() const { return carrierStream->errorCount(); }

}  // namespace orvell::msg_svc::serialization

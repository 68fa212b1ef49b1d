// Broker URL, unique names, session options and the raw publisher of the AMQP tests.
#include "tests/amqp/broker_fixture.h"

#include <amqp.h>
#include <amqp_tcp_socket.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>
#include <thread>

#include "amqp/amqp_url.h"
#include "tests/support/carrier_frames.h"

namespace orvell::msg_svc::amqp::testing {

namespace {

std::string urlFile() {
  const char* file = std::getenv("ORVELL_AMQP_URL_FILE");
  if (file == nullptr || *file == '\0') {
    throw std::runtime_error(
        "no broker: ORVELL_AMQP_URL_FILE is not set (run the tests through ctest, whose fixture starts "
        "one with scripts/broker.sh)");
  }
  return file;
}

std::string firstLineOf(const std::string& file) {
  std::ifstream in(file);
  std::string url;
  if (!std::getline(in, url) || url.empty()) {
    throw std::runtime_error("no broker: the broker fixture left no URL in " + file +
                             " (did scripts/broker.sh start fail? see its output in the BrokerStart test)");
  }
  return url;
}

}  // namespace

std::string brokerUrl() {
  if (const char* direct = std::getenv("ORVELL_AMQP_URL"); direct != nullptr && *direct != '\0') return direct;
  return firstLineOf(urlFile());
}

std::string brokerTlsUrl() { return firstLineOf(urlFile() + "-tls"); }

std::string listenerUrl(Listener listener) { return listener == Listener::Tls ? brokerTlsUrl() : brokerUrl(); }

std::string listenerName(const ::testing::TestParamInfo<Listener>& info) {
  return info.param == Listener::Tls ? "Tls" : "Plain";
}

std::string brokerTlsFolder() {
  const std::string file = urlFile();
  return file.substr(0, file.rfind('/') + 1) + "tls";
}

std::string uniqueName(const std::string& prefix) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  static const char* digits = "0123456789abcdef";
  std::string name = prefix + "-";
  const std::uint64_t value = random();
  for (int i = 0; i < 12; ++i) name.push_back(digits[(value >> (4 * i)) & 0xF]);
  return name;
}

namespace {

AmqpOptions common(const std::string& url, const Topology& names) {
  AmqpOptions options;
  options.url = url;
  options.exchanges = {names.serverExchange, names.clientExchange};
  options.queues = {names.serverQueue, names.clientQueue};
  options.bindings = {{names.serverQueue, names.serverExchange, names.serverQueue},
                      {names.clientQueue, names.clientExchange, names.clientQueue}};
  options.durable = false;
  options.persistent = false;
  options.connectTimeout = std::chrono::milliseconds(5000);
  options.flushTimeout = std::chrono::milliseconds(20000);
  return options;
}

}  // namespace

AmqpOptions Topology::serverSide(const std::string& url) const {
  AmqpOptions options = common(url, *this);
  options.queue = serverQueue;
  return options;
}

AmqpOptions Topology::clientSide(const std::string& url) const {
  AmqpOptions options = common(url, *this);
  options.queue = clientQueue;
  return options;
}

namespace {

// Channel 1 of a connection of its own (rabbitmq-c, no carrier) for `use`, which says
// whether it succeeded; throws std::runtime_error naming `what` and the step that failed.
void onRawChannel(const std::string& url, const std::string& what,
                  const std::function<bool(amqp_connection_state_t)>& use) {
  const AmqpAddress address = parseUrl(url);
  amqp_connection_state_t connection = amqp_new_connection();
  amqp_socket_t* socket = amqp_tcp_socket_new(connection);
  auto fail = [&](const char* step) {
    amqp_destroy_connection(connection);
    throw std::runtime_error("raw " + what + ": " + step);
  };
  if (amqp_socket_open(socket, address.host.c_str(), address.port) != AMQP_STATUS_OK) fail("connect");
  if (amqp_login(connection, address.vhost.c_str(), 0, AMQP_DEFAULT_FRAME_SIZE, 0, AMQP_SASL_METHOD_PLAIN,
                 address.user.c_str(), address.password.c_str())
          .reply_type != AMQP_RESPONSE_NORMAL) {
    fail("login");
  }
  amqp_channel_open(connection, 1);
  if (amqp_get_rpc_reply(connection).reply_type != AMQP_RESPONSE_NORMAL) fail("channel");
  if (!use(connection)) fail(what.c_str());
  amqp_channel_close(connection, 1, AMQP_REPLY_SUCCESS);
  amqp_connection_close(connection, AMQP_REPLY_SUCCESS);
  amqp_destroy_connection(connection);
}

}  // namespace

void publishRaw(const std::string& url, const std::string& queue, const std::string& body) {
  onRawChannel(url, "publish", [&](amqp_connection_state_t connection) {
    amqp_basic_properties_t properties{};
    const amqp_bytes_t content{body.size(), const_cast<char*>(body.data())};
    return amqp_basic_publish(connection, 1, amqp_empty_bytes, amqp_cstring_bytes(queue.c_str()), 0, 0, &properties,
                              content) == AMQP_STATUS_OK;
  });
}

void deleteQueueRaw(const std::string& url, const std::string& queue) {
  onRawChannel(url, "queue delete", [&](amqp_connection_state_t connection) {
    amqp_queue_delete(connection, 1, amqp_cstring_bytes(queue.c_str()), 0, 0);
    return amqp_get_rpc_reply(connection).reply_type == AMQP_RESPONSE_NORMAL;
  });
}

AmqpOptions replicated(AmqpOptions options, const Topology& names) {
  options.durable = true;
  options.persistent = true;
  options.queueType = QueueType::Quorum;
  options.queues = {AmqpQueue(names.serverQueue, QueueType::Quorum), AmqpQueue(names.clientQueue, QueueType::Quorum)};
  options.reconnectMin = std::chrono::milliseconds(100);
  options.reconnectMax = std::chrono::milliseconds(500);
  options.heartbeatSeconds = 2;
  return options;
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void writeRouted(zentari::carrier::message::MessageStream& stream, unsigned long id, const std::string& exchange,
                 const std::string& queue, const std::string& text) {
  for (auto& frame : carrier_test::bracketFrames(id, "RJ", carrier_test::routingDocument(exchange, queue), text)) {
    stream.writeFrame(frame);
  }
}

}  // namespace orvell::msg_svc::amqp::testing

// rabbitmq-c connection set-up, publishing, consuming, the broker's methods as events,
// and channel recovery.
#include "amqp/detail/amqp_connection.h"

#include <amqp.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "amqp/detail/broker_socket.h"

namespace orvell::msg_svc::amqp::detail {

namespace {

constexpr amqp_channel_t kPublishChannel = 1;
constexpr amqp_channel_t kConsumeChannel = 2;

amqp_bytes_t bytes(const std::string& text) { return amqp_bytes_t{text.size(), const_cast<char*>(text.data())}; }

std::string text(amqp_bytes_t b) { return std::string(static_cast<const char*>(b.bytes), b.len); }

timeval toTimeval(std::chrono::milliseconds duration) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(duration.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((duration.count() % 1000) * 1000);
  return tv;
}

// The broker answers a refused login with 403 and an unknown (or forbidden) virtual host
// with 530, both as a connection close; anything else is reported as it came.
ConnectionError loginFailure(const amqp_rpc_reply_t& login, const AmqpAddress& address) {
  const std::string who = (address.user.empty() ? std::string("login by certificate") : "login as " + address.user) +
                          " to virtual host " + address.vhost;
  if (login.reply_type == AMQP_RESPONSE_SERVER_EXCEPTION && login.reply.id == AMQP_CONNECTION_CLOSE_METHOD) {
    const auto* close = static_cast<const amqp_connection_close_t*>(login.reply.decoded);
    const std::string reason = text(close->reply_text);
    if (close->reply_code == AMQP_ACCESS_REFUSED) {
      return ConnectionError(who + " refused: wrong user name or password (" + reason + ")",
                             ConnectionError::Cause::LoginRefused);
    }
    if (close->reply_code == AMQP_NOT_ALLOWED) {
      return ConnectionError(who + " refused: no such virtual host for this user (" + reason + ")",
                             ConnectionError::Cause::NoVirtualHost);
    }
    return ConnectionError(who + " refused (" + reason + ")");
  }
  if (login.reply_type == AMQP_RESPONSE_LIBRARY_EXCEPTION) {
    return ConnectionError(who + " failed: " + amqp_error_string2(login.library_error));
  }
  return ConnectionError(who + " refused");
}

// The client properties of the login: the client library's own capabilities and
// consumer_cancel_notify, without which the broker cancels the consumer of a deleted
// queue (or of one whose node went down) without a word and the stream would wait for
// deliveries for ever; told, it reconnects and declares the queue again.
class ClientCapabilities {
 public:
  ClientCapabilities() {
    const char* names[] = {"authentication_failure_close", "exchange_exchange_bindings", "consumer_cancel_notify"};
    for (std::size_t i = 0; i < capabilities_.size(); ++i) {
      capabilities_[i].key = amqp_cstring_bytes(names[i]);
      capabilities_[i].value.kind = AMQP_FIELD_KIND_BOOLEAN;
      capabilities_[i].value.value.boolean = 1;
    }
    property_.key = amqp_cstring_bytes("capabilities");
    property_.value.kind = AMQP_FIELD_KIND_TABLE;
    property_.value.value.table = amqp_table_t{static_cast<int>(capabilities_.size()), capabilities_.data()};
    properties_ = amqp_table_t{1, &property_};
  }
  ClientCapabilities(const ClientCapabilities&) = delete;
  ClientCapabilities& operator=(const ClientCapabilities&) = delete;
  const amqp_table_t* properties() const { return &properties_; }

 private:
  std::array<amqp_table_entry_t, 3> capabilities_{};
  amqp_table_entry_t property_{};
  amqp_table_t properties_{};
};

// The field table of a queue declaration: the queue type (a quorum queue's only) and the
// further arguments. Points into the queue's strings, which outlive the declaration.
class DeclarationTable {
 public:
  explicit DeclarationTable(const AmqpQueue& queue) {
    entries_.reserve(queue.arguments.size() + 1);
    if (queue.type == QueueType::Quorum) {
      amqp_table_entry_t entry{};
      entry.key = amqp_cstring_bytes("x-queue-type");
      entry.value.kind = AMQP_FIELD_KIND_UTF8;
      entry.value.value.bytes = amqp_cstring_bytes("quorum");
      entries_.push_back(entry);
    }
    for (const auto& [name, value] : queue.arguments) add(name, value);
  }
  amqp_table_t table() { return amqp_table_t{static_cast<int>(entries_.size()), entries_.data()}; }

 private:
  void add(const std::string& name, const AmqpArgument& value) {
    amqp_table_entry_t entry{};
    entry.key = bytes(name);
    if (const auto* text = std::get_if<std::string>(&value)) {
      entry.value.kind = AMQP_FIELD_KIND_UTF8;
      entry.value.value.bytes = bytes(*text);
    } else if (const auto* number = std::get_if<std::int64_t>(&value)) {
      entry.value.kind = AMQP_FIELD_KIND_I64;
      entry.value.value.i64 = *number;
    } else {
      entry.value.kind = AMQP_FIELD_KIND_BOOLEAN;
      entry.value.value.boolean = std::get<bool>(value) ? 1 : 0;
    }
    entries_.push_back(entry);
  }

  std::vector<amqp_table_entry_t> entries_;
};

}  // namespace

AmqpConnection::AmqpConnection(const AmqpAddress& address, const AmqpOptions& options,
                               std::vector<SkippedQueue>* skipped)
    : options_(options) {
  state_ = amqp_new_connection();
  if (state_ == nullptr) throw ConnectionError("out of memory for a connection");
  try {
    timeval timeout = toTimeval(options.connectTimeout);
    openBrokerSocket(state_, address, timeout);
    amqp_set_handshake_timeout(state_, &timeout);
    amqp_set_rpc_timeout(state_, &timeout);
    const bool byCertificate = address.tls && address.tlsOptions.authMechanism == AuthMechanism::External;
    // EXTERNAL: the broker takes the user from the client's certificate and ignores the
    // response, which the client library cannot send empty.
    ClientCapabilities capabilities;
    const amqp_rpc_reply_t login =
        byCertificate
            ? amqp_login_with_properties(state_, address.vhost.c_str(), 0, AMQP_DEFAULT_FRAME_SIZE,
                                         options.heartbeatSeconds, capabilities.properties(), AMQP_SASL_METHOD_EXTERNAL,
                                         "certificate")
            : amqp_login_with_properties(state_, address.vhost.c_str(), 0, AMQP_DEFAULT_FRAME_SIZE,
                                         options.heartbeatSeconds, capabilities.properties(), AMQP_SASL_METHOD_PLAIN,
                                         address.user.c_str(), address.password.c_str());
    if (login.reply_type != AMQP_RESPONSE_NORMAL) {
      // No connection.start came back to the protocol header: no AMQP server answers on
      // this port in the clear, and a TLS port is the likely one.
      if (!address.tls && login.reply_type == AMQP_RESPONSE_LIBRARY_EXCEPTION &&
          amqp_get_server_properties(state_)->num_entries == 0) {
        refuseIfTlsPort(address, timeout);
      }
      throw loginFailure(login, address);
    }
    openPublishChannel();
    declareTopology(skipped);
    if (!options.queue.empty()) {
      amqp_channel_open(state_, kConsumeChannel);
      check("open the consuming channel");
      amqp_basic_qos(state_, kConsumeChannel, 0, options.prefetch, 0);
      check("set the prefetch");
      amqp_basic_consume(state_, kConsumeChannel, bytes(options.queue), amqp_empty_bytes, 0, 0, 0, amqp_empty_table);
      check(("consume from " + options.queue).c_str());
    }
    // A send that blocks on a full socket is given up after two heartbeat intervals, as a
    // silent broker is (checkBrokerHeard).
    const int heartbeat = amqp_get_heartbeat(state_);
    if (heartbeat > 0) {
      watchdog_ = std::make_unique<SendWatchdog>(amqp_get_sockfd(state_), std::chrono::milliseconds(2000 * heartbeat));
    }
  } catch (...) {
    amqp_destroy_connection(state_);
    throw;
  }
}

AmqpConnection::~AmqpConnection() {
  watchdog_.reset();  // before the socket closes: it must not shut down a reused descriptor
  amqp_destroy_connection(state_);
}

ConnectionError AmqpConnection::sendFailure(const char* what, int status) const {
  if (watchdog_ && watchdog_->fired()) {
    return ConnectionError(std::string(what) + ": a send blocked on a full socket for more than " +
                           std::to_string(watchdog_->limit().count()) +
                           " ms (two heartbeat intervals): the broker takes nothing; the socket was shut down");
  }
  return ConnectionError(std::string(what) + ": " + amqp_error_string2(status));
}

// Exchanges, the own queue, the listed queues, the bindings. A listed queue refused on a
// reconnection is left out with its bindings, so that one queue whose node is down does
// not keep the stream from the others; everything else is needed and throws.
void AmqpConnection::declareTopology(std::vector<SkippedQueue>* skipped) {
  auto required = [](const std::string& what, const Refusal& refusal) {
    if (refusal.code != 0) throw ConnectionError(what + ": " + refusal.text);
  };
  for (const std::string& exchange : options_.exchanges) {
    const std::string what = "declare exchange " + exchange;
    required(what, declareOrUse(what, [&](bool passive) {
               amqp_exchange_declare(state_, kPublishChannel, bytes(exchange), amqp_cstring_bytes("direct"),
                                     passive ? 1 : 0, options_.durable ? 1 : 0, 0, 0, amqp_empty_table);
             }));
  }
  // The own queue's refused deliveries go to its dead-letter exchange and queue, declared
  // first.
  const std::string deadLetter = deadLetterExchangeOf(options_);
  if (!deadLetter.empty()) {
    required("declare exchange " + deadLetter, declareOrUse("declare exchange " + deadLetter, [&](bool passive) {
               amqp_exchange_declare(state_, kPublishChannel, bytes(deadLetter), amqp_cstring_bytes("direct"),
                                     passive ? 1 : 0, 1, 0, 0, amqp_empty_table);
             }));
    // Of the own queue's type, so that a quorum queue's dead letters outlive a node too. On
    // a reconnection one the broker refuses (a classic queue whose node is down) is left
    // out like a listed queue: the stream must not stay disconnected for its dead letters.
    Refusal refusal = declareQueue(AmqpQueue(deadLetter, options_.queueType));
    if (refusal.code == 0) {
      refusal = onChannel(
          [&] {
            amqp_queue_bind(state_, kPublishChannel, bytes(deadLetter), bytes(deadLetter), bytes(options_.queue),
                            amqp_empty_table);
          },
          "bind queue " + deadLetter);
    }
    if (refusal.code != 0) {
      if (skipped == nullptr) required("declare queue " + deadLetter, refusal);
      skipped->push_back(SkippedQueue{deadLetter, refusal.text});
    }
  }
  if (!options_.queue.empty()) {
    AmqpQueue own(options_.queue, options_.queueType, options_.queueArguments);
    if (!deadLetter.empty()) {
      own.arguments.emplace("x-dead-letter-exchange", deadLetter);
      own.arguments.emplace("x-dead-letter-routing-key", options_.queue);
    }
    // An expiry rather than the auto-delete flag: the queue must survive the loss of the
    // connection (with the replies in it) until this stream reconnects.
    if (options_.autoDeleteQueue && own.arguments.count("x-expires") == 0) {
      own.arguments.emplace("x-expires", static_cast<std::int64_t>(options_.autoDeleteAfter.count()));
    }
    // Taken as it is when it exists with other arguments: then whatever this stream
    // rejects may be dropped rather than dead-lettered, which the connection thread reports.
    required("declare queue " + options_.queue, declareQueue(own, deadLetter.empty() ? nullptr : &deadLetterRefusal_));
  }
  std::vector<std::string> left;
  for (const AmqpQueue& queue : options_.queues) {
    const Refusal refusal = declareQueue(queue);
    if (refusal.code == 0) continue;
    if (skipped == nullptr) required("declare queue " + queue.name, refusal);
    skipped->push_back(SkippedQueue{queue.name, refusal.text});
    left.push_back(queue.name);
  }
  for (const AmqpBinding& binding : options_.bindings) {
    if (std::find(left.begin(), left.end(), binding.queue) != left.end()) continue;
    const std::string what = "bind queue " + binding.queue + " to " + binding.exchange;
    const Refusal refusal = onChannel(
        [&] {
          amqp_queue_bind(state_, kPublishChannel, bytes(binding.queue), bytes(binding.exchange),
                          bytes(binding.routingKey), amqp_empty_table);
        },
        what);
    const bool listed = std::any_of(options_.queues.begin(), options_.queues.end(),
                                    [&](const AmqpQueue& queue) { return queue.name == binding.queue; });
    if (refusal.code == 0) continue;
    if (skipped == nullptr || !listed || binding.queue == options_.queue) required(what, refusal);
    skipped->push_back(SkippedQueue{binding.queue, refusal.text});
  }
}

AmqpConnection::Refusal AmqpConnection::declareQueue(const AmqpQueue& queue, std::string* inequivalent) {
  DeclarationTable table(queue);
  const bool durable = options_.durable || queue.type == QueueType::Quorum;
  return declareOrUse(
      "declare queue " + queue.name,
      [&](bool passive) {
        amqp_queue_declare(state_, kPublishChannel, bytes(queue.name), passive ? 1 : 0, durable ? 1 : 0, 0, 0,
                           passive ? amqp_empty_table : table.table());
      },
      inequivalent);
}

// Something that exists with other settings (a quorum queue declared by its owner, a
// durable exchange of an earlier run) is taken as it is: the broker refuses the
// inequivalent declaration, and a passive one then only checks that it is there.
AmqpConnection::Refusal AmqpConnection::declareOrUse(const std::string& what,
                                                     const std::function<void(bool passive)>& declare,
                                                     std::string* inequivalent) {
  Refusal refusal = onChannel([&] { declare(false); }, what);
  if (refusal.code != AMQP_PRECONDITION_FAILED) return refusal;
  if (inequivalent != nullptr) *inequivalent = refusal.text;
  return onChannel([&] { declare(true); }, what);
}

// A refusal that closes the channel is answered and the channel opened again; any other
// failure (the connection's) throws.
AmqpConnection::Refusal AmqpConnection::onChannel(const std::function<void()>& declare, const std::string& what) {
  declare();
  const amqp_rpc_reply_t reply = amqp_get_rpc_reply(state_);
  if (reply.reply_type == AMQP_RESPONSE_SERVER_EXCEPTION && reply.reply.id == AMQP_CHANNEL_CLOSE_METHOD) {
    const auto* close = static_cast<const amqp_channel_close_t*>(reply.reply.decoded);
    Refusal refusal{close->reply_code, text(close->reply_text)};
    amqp_channel_close_ok_t ok{};
    if (amqp_send_method(state_, kPublishChannel, AMQP_CHANNEL_CLOSE_OK_METHOD, &ok) != AMQP_STATUS_OK) {
      throw ConnectionError(what + ": channel close answer failed");
    }
    openPublishChannel();
    return refusal;
  }
  check(what.c_str());
  return {};
}

void AmqpConnection::openPublishChannel() {
  amqp_channel_open(state_, kPublishChannel);
  check("open the publishing channel");
  amqp_confirm_select(state_, kPublishChannel);
  check("turn on publisher confirms");
  nextTag_ = 1;
}

void AmqpConnection::check(const char* what) {
  const amqp_rpc_reply_t reply = amqp_get_rpc_reply(state_);
  switch (reply.reply_type) {
    case AMQP_RESPONSE_NORMAL: return;
    case AMQP_RESPONSE_LIBRARY_EXCEPTION:
      throw ConnectionError(std::string(what) + ": " + amqp_error_string2(reply.library_error));
    case AMQP_RESPONSE_SERVER_EXCEPTION:
      if (reply.reply.id == AMQP_CONNECTION_CLOSE_METHOD) {
        const auto* close = static_cast<const amqp_connection_close_t*>(reply.reply.decoded);
        throw ConnectionError(std::string(what) + ": " + text(close->reply_text));
      }
      if (reply.reply.id == AMQP_CHANNEL_CLOSE_METHOD) {
        const auto* close = static_cast<const amqp_channel_close_t*>(reply.reply.decoded);
        throw ConnectionError(std::string(what) + ": " + text(close->reply_text));
      }
      throw ConnectionError(std::string(what) + ": refused by the broker");
    default: throw ConnectionError(std::string(what) + ": no reply");
  }
}

int AmqpConnection::socket() const { return amqp_get_sockfd(state_); }

std::uint64_t AmqpConnection::publish(const std::string& exchange, const std::string& routingKey,
                                      const std::string& messageKey, const std::string& body) {
  reopenClosedPublishChannel();
  amqp_basic_properties_t properties{};
  properties._flags = AMQP_BASIC_MESSAGE_ID_FLAG;
  properties.message_id = bytes(messageKey);
  if (options_.persistent) {
    properties._flags |= AMQP_BASIC_DELIVERY_MODE_FLAG;
    properties.delivery_mode = 2;
  }
  checkBrokerHeard();
  int status = AMQP_STATUS_OK;
  {
    const SendWatchdog::Sending watched = sending();
    status =
        amqp_basic_publish(state_, kPublishChannel, bytes(exchange), bytes(routingKey), 1, 0, &properties, bytes(body));
  }
  if (status != AMQP_STATUS_OK) throw sendFailure("publish", status);
  return nextTag_++;
}

void AmqpConnection::ack(std::uint64_t deliveryTag) { sendAck(deliveryTag, false); }

void AmqpConnection::ackUpTo(std::uint64_t deliveryTag) { sendAck(deliveryTag, true); }

void AmqpConnection::sendAck(std::uint64_t deliveryTag, bool multiple) {
  checkBrokerHeard();
  int status = AMQP_STATUS_OK;
  {
    const SendWatchdog::Sending watched = sending();
    status = amqp_basic_ack(state_, kConsumeChannel, deliveryTag, multiple ? 1 : 0);
  }
  if (status != AMQP_STATUS_OK) throw sendFailure("ack", status);
}

void AmqpConnection::reject(std::uint64_t deliveryTag) {
  checkBrokerHeard();
  int status = AMQP_STATUS_OK;
  {
    const SendWatchdog::Sending watched = sending();
    status = amqp_basic_reject(state_, kConsumeChannel, deliveryTag, 0);
  }
  if (status != AMQP_STATUS_OK) throw sendFailure("reject", status);
}

std::optional<BrokerEvent> AmqpConnection::next() {
  reopenClosedPublishChannel();
  for (;;) {
    amqp_frame_t frame;
    timeval zero{};
    int status = AMQP_STATUS_OK;
    {
      // Reading answers the broker's heartbeats on the way: a send as well.
      const SendWatchdog::Sending watched = sending();
      status = amqp_simple_wait_frame_noblock(state_, &frame, &zero);
    }
    if (status == AMQP_STATUS_TIMEOUT) {
      if (std::exchange(readSinceRelease_, false)) amqp_maybe_release_buffers(state_);
      return std::nullopt;
    }
    if (status != AMQP_STATUS_OK) throw sendFailure("read", status);
    readSinceRelease_ = true;
    if (frame.frame_type != AMQP_FRAME_METHOD) continue;
    const void* decoded = frame.payload.method.decoded;
    switch (frame.payload.method.id) {
      case AMQP_BASIC_DELIVER_METHOD: {
        const std::uint64_t tag = static_cast<const amqp_basic_deliver_t*>(decoded)->delivery_tag;
        return Delivered{tag, readContent(frame.channel, options_.maxMessageBytes)};
      }
      case AMQP_BASIC_ACK_METHOD: {
        const auto* ack = static_cast<const amqp_basic_ack_t*>(decoded);
        return Confirmed{ack->delivery_tag, ack->multiple != 0, false};
      }
      case AMQP_BASIC_NACK_METHOD: {
        const auto* nack = static_cast<const amqp_basic_nack_t*>(decoded);
        return Confirmed{nack->delivery_tag, nack->multiple != 0, true};
      }
      case AMQP_BASIC_RETURN_METHOD: {
        const auto* returned = static_cast<const amqp_basic_return_t*>(decoded);
        Returned event{text(returned->routing_key), text(returned->reply_text), {}};
        event.content = readContent(frame.channel, 0);  // only its key is read
        return event;
      }
      case AMQP_CHANNEL_CLOSE_METHOD: {
        const std::string reason = text(static_cast<const amqp_channel_close_t*>(decoded)->reply_text);
        if (frame.channel != kPublishChannel) {
          amqp_channel_close_ok_t ok{};
          amqp_send_method(state_, frame.channel, AMQP_CHANNEL_CLOSE_OK_METHOD, &ok);
          throw ConnectionError("the broker closed the consuming channel: " + reason);
        }
        // Answered on the next call, after the caller has settled what the channel held.
        publishChannelClosed_ = true;
        return PublishChannelClosed{reason};
      }
      case AMQP_CONNECTION_CLOSE_METHOD:
        throw closedByBroker(text(static_cast<const amqp_connection_close_t*>(decoded)->reply_text));
      case AMQP_BASIC_CANCEL_METHOD: throw ConnectionError("the broker canceled the consumer");
      default: break;
    }
  }
}

// A send that finds the broker's heartbeat deadline passed makes the client library wait
// for input with no time limit (the send's own), so a broker that hangs with its socket
// open (stopped, its machine frozen) would hold the connection thread in a publish for as
// long as it hangs, the loss never noticed. Before each send: a broker silent for nearly
// two heartbeat intervals is given up here. The kernel knows when the socket last received
// anything (heartbeats included), never later than the library did, so one look at it
// tells how long the sends after it are safe without asking again.
void AmqpConnection::checkBrokerHeard() {
  const int heartbeat = amqp_get_heartbeat(state_);
  if (heartbeat <= 0) return;
  const auto now = std::chrono::steady_clock::now();
  if (now < sendsSafeUntil_) return;
  const std::chrono::milliseconds interval(heartbeat * 1000);
  const std::chrono::milliseconds limit = 2 * interval - interval / 4;
  tcp_info info{};
  socklen_t size = sizeof info;
  if (getsockopt(socket(), IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return;
  const std::chrono::milliseconds silent(info.tcpi_last_data_recv);
  if (silent >= limit) {
    throw ConnectionError("missed heartbeats: nothing from the broker for " + std::to_string(silent.count()) + " ms");
  }
  sendsSafeUntil_ = now + (limit - silent);
}

bool AmqpConnection::buffered() const { return amqp_frames_enqueued(state_) != 0 || amqp_data_in_buffer(state_) != 0; }

// Reads the content header and body frames itself rather than through the client's
// message reader, which would gather any body whole: one larger than `keepAtMost` is
// drained frame by frame, each released as it goes, so that read memory stays bounded
// by the limit whatever a peer announces.
Content AmqpConnection::readContent(std::uint16_t channel, std::size_t keepAtMost) {
  amqp_frame_t frame;
  const auto next = [&](std::uint8_t type, const char* what) {
    const int status = amqp_simple_wait_frame(state_, &frame);
    if (status != AMQP_STATUS_OK) throw sendFailure("read", status);
    if (frame.frame_type != type || frame.channel != channel) {
      throw ConnectionError(std::string("read of a message's content: no ") + what);
    }
  };
  next(AMQP_FRAME_HEADER, "content header");
  Content content;
  content.announcedSize = frame.payload.properties.body_size;
  const auto* properties = static_cast<const amqp_basic_properties_t*>(frame.payload.properties.decoded);
  if (properties != nullptr && (properties->_flags & AMQP_BASIC_MESSAGE_ID_FLAG) != 0) {
    content.messageKey = text(properties->message_id);
  }
  content.kept = content.announcedSize <= keepAtMost;
  if (content.kept) content.body.reserve(content.announcedSize);
  std::uint64_t received = 0;
  while (received < content.announcedSize) {
    next(AMQP_FRAME_BODY, "body frame");
    const amqp_bytes_t fragment = frame.payload.body_fragment;
    received += fragment.len;
    if (content.kept) content.body.append(static_cast<const char*>(fragment.bytes), fragment.len);
    amqp_maybe_release_buffers_on_channel(state_, channel);  // the fragment is copied or not wanted
  }
  if (received != content.announcedSize)
    throw ConnectionError("read of a message's content: body longer than announced");
  return content;
}

void AmqpConnection::reopenClosedPublishChannel() {
  if (!publishChannelClosed_) return;
  publishChannelClosed_ = false;
  amqp_channel_close_ok_t ok{};
  if (amqp_send_method(state_, kPublishChannel, AMQP_CHANNEL_CLOSE_OK_METHOD, &ok) != AMQP_STATUS_OK) {
    throw ConnectionError("channel close answer failed");
  }
  openPublishChannel();
}

ConnectionError AmqpConnection::closedByBroker(const std::string& reason) {
  amqp_connection_close_ok_t ok{};
  amqp_send_method(state_, 0, AMQP_CONNECTION_CLOSE_OK_METHOD, &ok);
  return ConnectionError("closed by the broker: " + reason);
}

void AmqpConnection::close() noexcept {
  const SendWatchdog::Sending watched = sending();
  amqp_connection_close(state_, AMQP_REPLY_SUCCESS);
}

}  // namespace orvell::msg_svc::amqp::detail

// Test kit: a carrier message stream that passes every call on to another one, for a test
// (or a tool) that watches what goes through a real carrier end: derive from it, override
// the calls to watch and call the base class to pass them on. Thread-safe as far as the
// stream it forwards to is.
#pragma once

#include <memory>

#include "testkit/carrier.h"
#include "testkit/export.h"

namespace orvell::msg_svc::testkit {

/// A MessageStream that forwards every call, unchanged, to `inner`; it owns a reference to
/// it. Derive from it to watch frames, flushes or reads on their way (call the base class's
/// function to pass each on).
class ORVELL_TESTKIT_API ForwardingMessageStream : public MessageStream {
 public:
  /// Throws std::invalid_argument when `inner` is empty.
  explicit ForwardingMessageStream(std::shared_ptr<MessageStream> inner);

  void writeFrame(std::unique_ptr<framing::Frame>& frame) override;    ///< inner's writeFrame
  bool flush() override;                                               ///< inner's flush
  bool terminate() override;                                           ///< inner's terminate
  unsigned long errorCount() const override;                           ///< inner's errorCount
  void reportError(const stream::TransportException& error) override;  ///< inner's reportError
  void readMessageAsync(ReadAsyncHandler&& handler) override;          ///< inner's readMessageAsync
  void readAllMessages(ReadAsyncHandler&& handler) override;           ///< inner's readAllMessages

  /// The stream every call goes to.
  const std::shared_ptr<MessageStream>& inner() const { return inner_; }

 private:
  std::shared_ptr<MessageStream> inner_;
};

}  // namespace orvell::msg_svc::testkit

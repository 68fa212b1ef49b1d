// The forwarding stream's calls, each passed on as it came.
#include "testkit/forwarding_stream.h"

#include <stdexcept>
#include <utility>

namespace orvell::msg_svc::testkit {

ForwardingMessageStream::ForwardingMessageStream(std::shared_ptr<MessageStream> inner) : inner_(std::move(inner)) {
  // Tests the member because the parameter has already been moved from; the calls below
  // dereference inner_ without a check of their own.
  if (!inner_) throw std::invalid_argument("ForwardingMessageStream: no stream to forward to");
}

// The caller's own pointer is passed by reference, so inner_ alone decides whether the frame is
// taken or stays with the caller.
void ForwardingMessageStream::writeFrame(std::unique_ptr<framing::Frame>& frame) { inner_->writeFrame(frame); }
bool ForwardingMessageStream::flush() { return inner_->flush(); }
bool ForwardingMessageStream::terminate() { return inner_->terminate(); }
unsigned long ForwardingMessageStream::errorCount() const { return inner_->errorCount(); }
void ForwardingMessageStream::reportError(const stream::TransportException& error) { inner_->reportError(error); }
void ForwardingMessageStream::readMessageAsync(ReadAsyncHandler&& handler) {
  // The named parameter is an lvalue here, so it needs the move to bind to inner_'s rvalue
  // reference.
  inner_->readMessageAsync(std::move(handler));
}
void ForwardingMessageStream::readAllMessages(ReadAsyncHandler&& handler) {
  inner_->readAllMessages(std::move(handler));
}

}  // namespace orvell::msg_svc::testkit

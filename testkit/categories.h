// The categories of the TransportExceptions the test kit's carrier doubles throw or report,
// one per cause, so that tests match a failure by name rather than by its text.
#pragma once

namespace orvell::msg_svc::testkit::category {

/// A write on a terminated loopback end: thrown by LoopbackMessageStream::writeFrame, the
/// frame left with the caller.
inline constexpr const char* loopbackTerminated = "LoopbackMessageStream::Terminated";
/// A message whose frames hold no root frame (framing::isRootFrame): reported on the
/// writing end when its end frame is written, with the message id; it never reaches the peer.
inline constexpr const char* loopbackNoRootFrame = "LoopbackMessageStream::NoRootFrame";
/// The write failure a RecordingMessageStream was told to inject (RecordingOptions::failWriteAt).
inline constexpr const char* recordingInjectedFailure = "RecordingMessageStream::InjectedFailure";

}  // namespace orvell::msg_svc::testkit::category

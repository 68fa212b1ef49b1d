// STAND-IN for the exchange library's routing: identifier, source, destination and the
// request-reply flag of an envelope, plus a weak reference the serialization layer never
// touches.
#pragma once

#include <iosfwd>

#include <boost/weak_ptr.hpp>

#include "interfaces/exchange/address.h"
#include "interfaces/exchange/id_type.h"
#include "interfaces/standins_export.h"

namespace orvell::msg_svc::exchange {

/// Where an envelope comes from and goes to: its identifier, source and destination
/// addresses and whether it is a request that expects a reply. The routing serializer
/// writes it as the envelope's Routing frame; a message serializer never sees it.
///
/// Stand-in: this is the interface a deployment's real exchange library provides.
class ORVELL_STANDINS_API Routing {
 public:
  /// A routing with the given identifier, addresses and request-reply flag.
  Routing(const IDType& id, const Address& source, const Address& destination, bool requestReply)
      : id_(id), source_(source), destination_(destination), requestReply_(requestReply) {}

  /// The identifier (a request and its reply share it).
  const IDType& getId() const noexcept { return id_; }
  /// The sender's address.
  const Address& getSource() const noexcept { return source_; }
  /// The receiver's address.
  const Address& getDestination() const noexcept { return destination_; }
  /// Whether the envelope is a request that expects a reply.
  bool isRequestReply() const noexcept { return requestReply_; }

  /// Readable form: "Routing{id=<first>/<second>, src=<ex>/<q>, dst=<ex>/<q>, rr=<0|1>}";
  /// `indent` is not used.
  void toString(std::ostream& os, int indent) const;

  /// Equal when identifier, both addresses and the flag are.
  friend bool operator==(const Routing& a, const Routing& b) {
    return a.id_ == b.id_ && a.source_ == b.source_ && a.destination_ == b.destination_ &&
           a.requestReply_ == b.requestReply_;
  }

 private:
  IDType id_;
  Address source_;
  Address destination_;
  bool requestReply_;
  boost::weak_ptr<void> owner_;
};

}  // namespace orvell::msg_svc::exchange

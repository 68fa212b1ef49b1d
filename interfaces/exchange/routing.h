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

class ORVELL_STANDINS_API Routing {
 public:
  Routing(const IDType& id, const Address& source, const Address& destination, bool requestReply)
      : id_(id), source_(source), destination_(destination), requestReply_(requestReply) {}

  const IDType& getId() const noexcept { return id_; }
  const Address& getSource() const noexcept { return source_; }
  const Address& getDestination() const noexcept { return destination_; }
  bool isRequestReply() const noexcept { return requestReply_; }

  // Readable form: "Routing{id=<first>/<second>, src=<ex>/<q>, dst=<ex>/<q>, rr=<0|1>}".
  void toString(std::ostream& os, int indent) const;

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

// STAND-IN for the exchange library's application message base class. Its dynamic type
// selects the serializer in the registry.
#pragma once

#include <iosfwd>

#include "interfaces/standins_export.h"

namespace orvell::msg_svc::exchange {

/// The base of every application message. A message travels as
/// boost::shared_ptr<const Message>; its exact dynamic type selects the serializer that
/// writes it (a class derived from a registered one needs its own serializer).
///
/// Stand-in: this is the interface a deployment's real exchange library provides.
class ORVELL_STANDINS_API Message {
 public:
  /// An empty message.
  Message() = default;
  ///@{
  /// Messages are values; the layer shares them as immutable objects.
  Message(const Message&) = default;
  Message& operator=(const Message&) = default;
  ///@}
  /// Messages are destroyed through this base.
  virtual ~Message();
  /// Writes a readable form for logs; the base writes "Message". `indent` is a nesting
  /// depth for multi-line forms.
  virtual void toString(std::ostream& os, int indent) const;
};

}  // namespace orvell::msg_svc::exchange

// STAND-IN for the exchange library's application message base class. Its dynamic type
// selects the serializer in the registry.
#pragma once

#include <iosfwd>

#include "interfaces/standins_export.h"

namespace orvell::msg_svc::exchange {

class ORVELL_STANDINS_API Message {
 public:
  Message() = default;
  Message(const Message&) = default;
  Message& operator=(const Message&) = default;
  virtual ~Message();
  virtual void toString(std::ostream& os, int indent) const;
};

}  // namespace orvell::msg_svc::exchange

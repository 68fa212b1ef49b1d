// STAND-IN: carrier framing, the root frame rule (see root_frame.h).
#include "interfaces/carrier/root_frame.h"

#include <typeinfo>

namespace orvell::zentari::carrier::framing {

bool isRootFrame(const Frame& frame) noexcept {
  if (!isRootFrameType(frame.type())) return false;
  // The frame classes themselves are told apart by one type identity test, cheaper than
  // the cast that derived classes need.
  const std::type_info& type = typeid(frame);
  if (type == typeid(StringFrame) || type == typeid(TaggedFrame)) return true;
  return dynamic_cast<const TaggedFrame*>(&frame) != nullptr;
}

}  // namespace orvell::zentari::carrier::framing

#include "threadutil/id_provider.h"

namespace orvell::msg_svc::serialization {

IDProvider::IDProvider() = default;
IDProvider::~IDProvider() = default;

unsigned int IDProvider::getStreamID() {
  // Captures only this, so boost::function keeps it in its small buffer: no allocation
  // on the common path where the thread already has its identifier.
  const StreamIDMap::Generator next = [this] {
    return static_cast<unsigned int>(nextStreamID.fetch_add(1, std::memory_order_seq_cst));
  };
  return streamIDs.findOrInsert(boost::this_thread::get_id(), next);
}

}  // namespace orvell::msg_svc::serialization

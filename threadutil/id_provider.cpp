#include "threadutil/id_provider.h"

namespace orvell::msg_svc::serialization {

namespace {

std::atomic<std::uint64_t> providerSerials{1};

// The last answers a thread got, per provider serial (0: empty slot). The map stays the
// authority: a miss asks it, so a new thread, or one that uses many providers, gets the
// same numbers as without the cache; a hit spares the map's locks, whose shared words
// every writing thread of a stream would otherwise contend for.
struct CachedStreamID {
  std::uint64_t serial = 0;
  unsigned int id = 0;
};
constexpr std::size_t kCacheSlots = 4;
thread_local CachedStreamID cachedStreamIDs[kCacheSlots];

}  // namespace

IDProvider::IDProvider() : instanceSerial(providerSerials.fetch_add(1, std::memory_order_relaxed)) {}
IDProvider::~IDProvider() = default;

unsigned int IDProvider::getStreamID() {
  CachedStreamID& cached = cachedStreamIDs[instanceSerial % kCacheSlots];
  if (cached.serial == instanceSerial) return cached.id;
  // Captures only this, so boost::function keeps it in its small buffer: no allocation
  // on the common path where the thread already has its identifier.
  const StreamIDMap::Generator next = [this] {
    return static_cast<unsigned int>(nextStreamID.fetch_add(1, std::memory_order_seq_cst));
  };
  const unsigned int id = streamIDs.findOrInsert(boost::this_thread::get_id(), next);
  cached.serial = instanceSerial;
  cached.id = id;
  return id;
}

}  // namespace orvell::msg_svc::serialization

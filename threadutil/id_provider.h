// Per-stream provider of per-thread stream identifiers. Each SerializationStream owns
// one; the write path asks it for the calling thread's identifier before it writes a
// message. The first call on a thread allocates the next number (1001, 1002, ...);
// later calls on that thread return the same number for the provider's lifetime.
#pragma once

#include <atomic>
#include <cstdint>

#include <boost/thread/thread.hpp>

#include "threadutil/concurrent_map.h"
#include "threadutil/concurrent_tbb_hash_map.h"
#include "threadutil/export.h"

namespace orvell::msg_svc::serialization {

class ORVELL_THREADUTIL_API IDProvider {
 public:
  static constexpr std::uint32_t firstStreamID = 1001;

  IDProvider();
  ~IDProvider();
  IDProvider(const IDProvider&) = delete;
  IDProvider& operator=(const IDProvider&) = delete;

  unsigned int getStreamID();

 private:
  using StreamIDMap = threadutil::ConcurrentTBBHashMap<
      threadutil::ConcurrentMap<boost::thread::id, unsigned int>>;

  std::atomic<std::uint32_t> nextStreamID{firstStreamID};
  StreamIDMap streamIDs;
  // Process-unique, never reused: tells a thread's cached answer of this provider from
  // one of an earlier provider that lived at the same address.
  const std::uint64_t instanceSerial;
};

}  // namespace orvell::msg_svc::serialization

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

/// Hands each thread one stream identifier for this provider's lifetime, distinct from
/// every other thread's, counted up from firstStreamID. Thread-safe; a thread asking again
/// usually gets its identifier from a per-thread cache, without taking a lock.
class ORVELL_THREADUTIL_API IDProvider {
 public:
  /// The identifier of the first thread that asks.
  static constexpr std::uint32_t firstStreamID = 1001;

  /// A provider that has handed out nothing yet.
  IDProvider();
  /// Clears and frees the identifier map.
  ~IDProvider();
  ///@{
  /// Not copyable: the identifiers belong to one stream.
  IDProvider(const IDProvider&) = delete;
  IDProvider& operator=(const IDProvider&) = delete;
  ///@}

  /// The calling thread's stream identifier: on its first call the next free number
  /// (1001, 1002, ...), afterwards the same number. Throws only what locking and
  /// allocation throw.
  unsigned int getStreamID();

 private:
  using StreamIDMap = threadutil::ConcurrentTBBHashMap<threadutil::ConcurrentMap<boost::thread::id, unsigned int>>;

  std::atomic<std::uint32_t> nextStreamID{firstStreamID};
  StreamIDMap streamIDs;
  // Process-unique, never reused: tells a thread's cached answer of this provider from
  // one of an earlier provider that lived at the same address.
  const std::uint64_t instanceSerial;
};

}  // namespace orvell::msg_svc::serialization

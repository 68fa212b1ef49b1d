// ConcurrentMap implemented on a oneTBB concurrent_hash_map guarded by a Boost
// shared_mutex. Per-key operations hold the mutex shared and rely on the hash map's own
// bucket and entry locks, so they run in parallel; whole-map operations (clear, forEach,
// forEachCopy, size) hold it exclusively (upgrade lock, then upgraded to unique) so that
// they see a quiescent map. Lock order: mapMutex first, then the hash map's locks.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <utility>

#include <oneapi/tbb/concurrent_hash_map.h>
#include <boost/container_hash/hash.hpp>
#include <boost/function.hpp>
#include <boost/thread/locks.hpp>
#include <boost/thread/shared_mutex.hpp>

#include "threadutil/concurrent_map.h"

namespace orvell::msg_svc::threadutil {

namespace detail {
// oneTBB's default comparator needs std::hash, which boost::thread::id lacks; boost::hash
// finds its hash_value and covers the standard key types as well.
template <class K>
struct BoostHashCompare {
  static std::size_t hash(const K& key) { return boost::hash<K>()(key); }
  static bool equal(const K& a, const K& b) { return a == b; }
};
}  // namespace detail

/// The ConcurrentMap in use: Interface is a ConcurrentMap<K, V>, implemented on a oneTBB
/// concurrent_hash_map behind a Boost shared_mutex (mapMutex). Per-key operations hold
/// mapMutex shared and run in parallel, ordered by the hash map's entry locks; whole-map
/// operations hold it exclusively. Lock order: mapMutex, then the hash map's locks.
template <class Interface>
class ConcurrentTBBHashMap : public Interface {
 public:
  ///@{
  /// The types of Interface.
  using key_type = typename Interface::key_type;
  using mapped_type = typename Interface::mapped_type;
  using value_type = typename Interface::value_type;
  using entry_type = typename Interface::entry_type;
  using Generator = typename Interface::Generator;
  using Visitor = typename Interface::Visitor;
  using CopyVisitor = typename Interface::CopyVisitor;
  ///@}

  /// An empty map.
  ConcurrentTBBHashMap() = default;

  /// Clears the map; never throws.
  ~ConcurrentTBBHashMap() override {
    try {
      clear();
    } catch (...) {
      // A destructor must not throw; the entries go with hashMap anyway.
    }
  }

  /// Swaps the entries out under the exclusive lock and destroys them after releasing it.
  void clear() override {
    HashMap old;
    {
      ExclusiveLock lock(mapMutex);
      hashMap.swap(old);
    }
    // old is destroyed here, after the lock: other threads wait only for the swap.
  }

  /// Per-key (mapMutex shared); of two threads erasing one key, one gets the value.
  std::optional<mapped_type> erase(const key_type& key) override {
    SharedLock lock(mapMutex);
    typename HashMap::const_accessor entry;
    if (!hashMap.find(entry, key)) {
      return std::nullopt;
    }
    mapped_type value = entry->second;
    // False when another thread erased the same entry first: then it owns the value.
    if (!hashMap.erase(entry)) {
      return std::nullopt;
    }
    return value;
  }

  /// Per-key (mapMutex shared).
  std::optional<mapped_type> find(const key_type& key) const override {
    SharedLock lock(mapMutex);
    return findUnlocked(key);
  }

  /// Per-key (mapMutex shared). The generator runs with the new entry locked, so a reader
  /// of the same key waits for its value; if it throws, no entry is left behind.
  mapped_type findOrInsert(const key_type& key, const Generator& generator) override {
    // One shared acquisition for the whole operation: the lookup does not re-enter
    // find(), which would take mapMutex a second time on the same thread.
    SharedLock lock(mapMutex);
    if (std::optional<mapped_type> found = findUnlocked(key)) {
      return *found;
    }
    // The write accessor keeps the entry locked until its value is generated, so a
    // concurrent reader of the same key waits and never sees the placeholder value.
    typename HashMap::accessor entry;
    if (hashMap.insert(entry, key)) {
      if (!generator) {
        hashMap.erase(entry);
        throw boost::bad_function_call();
      }
      try {
        entry->second = generator();
      } catch (...) {
        // Leave no placeholder behind: a later lookup must not take it for a real value.
        hashMap.erase(entry);
        throw;
      }
      return entry->second;
    }
    if (entry.empty()) {
      throw std::logic_error("neither inserted nor found?");
    }
    return entry->second;
  }

  /// Whole-map (mapMutex exclusive); walks with its own copy of the visitor.
  void forEach(const Visitor& visitor) override {
    ExclusiveLock lock(mapMutex);
    // The walk uses its own copy of the visitor, whatever the caller does with theirs.
    Visitor call = visitor;  // NOLINT(performance-unnecessary-copy-initialization)
    for (auto& stored : hashMap) {
      call(stored);
    }
  }

  /// Whole-map (mapMutex exclusive); walks with its own copy of the visitor.
  void forEachCopy(const CopyVisitor& visitor) override {
    ExclusiveLock lock(mapMutex);
    CopyVisitor call = visitor;  // NOLINT(performance-unnecessary-copy-initialization): as in forEach
    for (const auto& stored : hashMap) {
      const entry_type copy(stored.first, stored.second);
      call(copy);
    }
  }

  /// Per-key (mapMutex shared).
  bool insert(const entry_type& entry) override {
    SharedLock lock(mapMutex);
    return hashMap.insert(value_type(entry.first, entry.second));
  }

  /// Whole-map (mapMutex exclusive), so the count is exact.
  std::size_t size() const override {
    ExclusiveLock lock(mapMutex);
    return hashMap.size();
  }

 private:
  using HashMap = oneapi::tbb::concurrent_hash_map<key_type, mapped_type, detail::BoostHashCompare<key_type>>;
  using SharedLock = boost::shared_lock<boost::shared_mutex>;

  // Upgrade lock upgraded to unique for the whole scope; released in reverse order.
  class ExclusiveLock {
   public:
    explicit ExclusiveLock(boost::shared_mutex& mutex) : upgrade_(mutex), unique_(upgrade_) {}

   private:
    boost::upgrade_lock<boost::shared_mutex> upgrade_;
    boost::upgrade_to_unique_lock<boost::shared_mutex> unique_;
  };

  // Caller holds mapMutex (shared or exclusive).
  std::optional<mapped_type> findUnlocked(const key_type& key) const {
    typename HashMap::const_accessor entry;
    if (!hashMap.find(entry, key)) {
      return std::nullopt;
    }
    return entry->second;
  }

  mutable boost::shared_mutex mapMutex;
  HashMap hashMap;
};

}  // namespace orvell::msg_svc::threadutil

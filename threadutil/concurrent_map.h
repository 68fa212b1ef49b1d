// Abstract concurrent map: the operations that the per-thread stream identifier provider
// (threadutil/id_provider.h) needs from a thread-safe key/value store. The implementation
// in use is ConcurrentTBBHashMap (threadutil/concurrent_tbb_hash_map.h). Every operation
// may be called from any thread; the whole-map ones (clear, forEach, forEachCopy, size)
// exclude the per-key ones while they run.
#pragma once

#include <cstddef>
#include <optional>
#include <utility>

#include <boost/function.hpp>

namespace orvell::msg_svc::threadutil {

/// A thread-safe map from K to V: an interface with no data. Every operation may be
/// called from any thread; the whole-map ones (clear, forEach, forEachCopy, size) exclude
/// the per-key ones while they run. Exceptions of a generator or visitor, of locking and
/// of allocation pass to the caller with every lock released.
template <class K, class V>
class ConcurrentMap {
 public:
  using key_type = K;     ///< the key type
  using mapped_type = V;  ///< the value type
  /// A stored entry, as the visitor of forEach sees it.
  using value_type = std::pair<const K, V>;
  /// A detached copy of an entry, as insert takes it and forEachCopy hands it out.
  using entry_type = std::pair<K, V>;
  /// Makes the value of a key findOrInsert did not find.
  using Generator = boost::function<V()>;
  /// Called by forEach with each stored entry.
  using Visitor = boost::function<void(value_type&)>;
  /// Called by forEachCopy with a copy of each entry.
  using CopyVisitor = boost::function<void(const entry_type&)>;

  ConcurrentMap() = default;
  ///@{
  /// Not copyable: a map is shared by reference between its threads.
  ConcurrentMap(const ConcurrentMap&) = delete;
  ConcurrentMap& operator=(const ConcurrentMap&) = delete;
  ///@}
  virtual ~ConcurrentMap() = default;

  // The order of these declarations is the order of the virtual table slots; keep it.
  /// Removes every entry.
  virtual void clear() = 0;
  /// The removed value, or empty when the key was absent (or removed meanwhile by another).
  virtual std::optional<V> erase(const K& key) = 0;
  /// A copy of the value stored under key, or empty.
  virtual std::optional<V> find(const K& key) const = 0;
  /// The stored value, or the generator's result stored under key when it was absent.
  /// Throws boost::bad_function_call if the generator is needed but empty.
  virtual V findOrInsert(const K& key, const Generator& generator) = 0;
  /// Calls the visitor with each stored entry, in no particular order.
  /// The visitor must not call back into the same map: the map is locked exclusively.
  /// An empty visitor throws boost::bad_function_call at the first entry.
  virtual void forEach(const Visitor& visitor) = 0;
  /// Calls the visitor with a copy of each entry, under the same rules as forEach.
  virtual void forEachCopy(const CopyVisitor& visitor) = 0;
  /// True if inserted; false if the key was present (its value is left unchanged).
  virtual bool insert(const entry_type& entry) = 0;
  /// The number of entries.
  virtual std::size_t size() const = 0;
};

}  // namespace orvell::msg_svc::threadutil

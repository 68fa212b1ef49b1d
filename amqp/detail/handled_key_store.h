// The handled-keys window of the AMQP carrier's read side kept on disk, so that a server
// started again on the same store still drops redeliveries of what it handled before it
// stopped (or died). An LMDB environment in a folder of its own: one B-tree keyed by a
// big-endian sequence number, each value the time the key was recorded and the key, so
// the oldest entry is the first one. Bounded by count (the window's capacity) and by age:
// each record drops what falls outside either bound, and opening drops it too (the bounds
// may have changed between runs).
//
// Commits are not flushed to the disk (MDB_NOSYNC): a recorded key survives the death of
// the process (the page cache keeps it), not a crash of the machine. A key is recorded
// once its handler has returned and what the handler wrote is out, so one gap remains: a
// delivery in that state whose key was not yet recorded when the process died runs again
// on the next server.
//
// A store never takes its process down. Opening checks the data file before LMDB maps it
// (lmdb_file_check.h: a file cut short or a damaged page would make LMDB read outside the
// file or its map); a damaged one is renamed aside (data.mdb.damaged-<UTC time>, kept for
// inspection), a new store is started, and damage() says so, once: the next opening finds
// the new file. Opening also reads every key once, so a damage LMDB itself reports is found
// there too. After that, a read that fails part-way throws; it never ends the keys early.
//
// One folder, one store: opening takes an exclusive lock of the folder's stream.lock for the
// store's life, and a second opener, in this process or another, is refused. So no other
// process can hold the store's write lock while the connection thread records a key (LMDB
// runs without its own locks, MDB_NOLOCK; this store's mutex orders its transactions).
//
// Thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvell::msg_svc::amqp::detail {

class HandledKeyStore {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // Opens the store in the folder `path` (created if missing), keeping at most `capacity`
  // keys (at least 1) none older than `maxAge`; a damaged data file is set aside and a new
  // store started (see damage()). Throws std::runtime_error naming the path and the cause
  // when it cannot be opened, and when another store holds the folder. `now` is the clock
  // of the recorded times.
  HandledKeyStore(const std::string& path, std::size_t capacity, std::chrono::seconds maxAge,
                  Clock now = std::chrono::system_clock::now);
  ~HandledKeyStore();
  HandledKeyStore(const HandledKeyStore&) = delete;
  HandledKeyStore& operator=(const HandledKeyStore&) = delete;

  // The report of a damaged data file set aside at opening, naming the folder, the damage
  // and where the file is kept; empty when the file was sound (or there was none).
  const std::string& damage() const noexcept { return damage_; }
  // The keys kept, oldest first. Throws std::runtime_error when they cannot all be read.
  std::vector<std::string> keys() const;
  // Records keys as handled, in order and in one transaction; drops what falls outside
  // the bounds. Throws std::runtime_error (with the cause) when the store cannot be
  // written; then none of them is recorded.
  void record(const std::vector<std::string>& keys);
  void record(const std::string& key) { record(std::vector<std::string>{key}); }
  std::size_t size() const;

 private:
  struct Environment;
  void lockFolder();
  // Renames the data file aside and keeps the report of it in damage_.
  void setAside(const std::string& dataFile, const std::string& damage);
  // Opens the LMDB environment and reads it whole; throws Damaged (in the source) for a
  // file LMDB finds damaged.
  void open();
  std::size_t mapSize() const;
  // Milliseconds since the epoch of the oldest record kept now.
  std::uint64_t oldestKept() const;

  const std::string path_;
  const std::size_t capacity_;
  const std::chrono::seconds maxAge_;
  const Clock now_;
  std::unique_ptr<Environment> env_;
  std::string damage_;
};

}  // namespace orvell::msg_svc::amqp::detail

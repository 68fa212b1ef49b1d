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
// Thread-safe; several processes may share one store (LMDB serialises their writers, and
// each record reads the last sequence number inside its own transaction).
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
  // keys (at least 1) none older than `maxAge`. Throws std::runtime_error naming the path
  // and the cause when it cannot be opened. `now` is the clock of the recorded times.
  HandledKeyStore(const std::string& path, std::size_t capacity, std::chrono::seconds maxAge,
                  Clock now = std::chrono::system_clock::now);
  ~HandledKeyStore();
  HandledKeyStore(const HandledKeyStore&) = delete;
  HandledKeyStore& operator=(const HandledKeyStore&) = delete;

  // The keys kept, oldest first.
  std::vector<std::string> keys() const;
  // Records keys as handled, in order and in one transaction; drops what falls outside
  // the bounds. Throws std::runtime_error (with the cause) when the store cannot be
  // written; then none of them is recorded.
  void record(const std::vector<std::string>& keys);
  void record(const std::string& key) { record(std::vector<std::string>{key}); }
  std::size_t size() const;

 private:
  struct Environment;
  // Milliseconds since the epoch of the oldest record kept now.
  std::uint64_t oldestKept() const;

  const std::string path_;
  const std::size_t capacity_;
  const std::chrono::seconds maxAge_;
  const Clock now_;
  std::unique_ptr<Environment> env_;
};

}  // namespace orvell::msg_svc::amqp::detail

// The handled-keys window on LMDB (see detail/handled_key_store.h). Chosen over SQLite by
// bench/dedup_store_bench.cpp: about half the time per record and per key read back.
#include "amqp/detail/handled_key_store.h"

#include <fcntl.h>
#include <lmdb.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include <boost/endian/conversion.hpp>

#include "amqp/detail/lmdb_file_check.h"

namespace orvell::msg_svc::amqp::detail {

namespace {

constexpr std::size_t kSeqBytes = 8;
constexpr std::size_t kTimeBytes = 8;

[[noreturn]] void fail(const std::string& path, const char* what, int rc) {
  throw std::runtime_error("handled-keys store " + path + ": " + what + ": " + mdb_strerror(rc));
}

std::uint64_t millisOf(std::chrono::system_clock::time_point at) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// A transaction that is aborted unless committed.
class Transaction {
 public:
  Transaction(MDB_env* env, unsigned flags, const std::string& path) : path_(path) {
    if (const int rc = mdb_txn_begin(env, nullptr, flags, &txn_); rc != 0) fail(path_, "begin", rc);
  }
  ~Transaction() {
    if (txn_ != nullptr) mdb_txn_abort(txn_);
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  MDB_txn* get() const noexcept { return txn_; }
  void commit() {
    MDB_txn* txn = txn_;
    txn_ = nullptr;  // committed or not, the handle is gone
    if (const int rc = mdb_txn_commit(txn); rc != 0) fail(path_, "commit", rc);
  }

 private:
  const std::string& path_;
  MDB_txn* txn_ = nullptr;
};

class Cursor {
 public:
  Cursor(MDB_txn* txn, MDB_dbi dbi, const std::string& path) {
    if (const int rc = mdb_cursor_open(txn, dbi, &cursor_); rc != 0) fail(path, "cursor", rc);
  }
  ~Cursor() { mdb_cursor_close(cursor_); }
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;
  MDB_cursor* get() const noexcept { return cursor_; }

 private:
  MDB_cursor* cursor_ = nullptr;
};

// The failures that mean the file is damaged, not that the store cannot be used.
bool isDamage(int rc) {
  return rc == MDB_INVALID || rc == MDB_VERSION_MISMATCH || rc == MDB_CORRUPTED || rc == MDB_PAGE_NOTFOUND;
}

// A damaged store found while opening it: set aside, and a new one started.
struct Damaged : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Drops the oldest entries while there are more than `capacity` or the oldest was
// recorded before `oldest` (milliseconds since the epoch).
void trim(MDB_txn* txn, MDB_dbi dbi, std::size_t capacity, std::uint64_t oldest, const std::string& path) {
  MDB_stat stat{};
  if (const int rc = mdb_stat(txn, dbi, &stat); rc != 0) fail(path, "stat", rc);
  std::size_t entries = stat.ms_entries;
  Cursor cursor(txn, dbi, path);
  MDB_val key{};
  MDB_val value{};
  while (entries > 0) {
    const int rc = mdb_cursor_get(cursor.get(), &key, &value, MDB_FIRST);
    if (rc == MDB_NOTFOUND) break;
    if (rc != 0) fail(path, "read", rc);
    const bool tooMany = entries > capacity;
    const bool tooOld = value.mv_size < kTimeBytes ||
                        boost::endian::load_big_u64(static_cast<const unsigned char*>(value.mv_data)) < oldest;
    if (!tooMany && !tooOld) break;
    if (const int del = mdb_cursor_del(cursor.get(), 0); del != 0) fail(path, "delete", del);
    --entries;
  }
}

// Every key of the store, oldest first. A read that fails part-way is an error, never
// the end of the keys: the keys after it would be forgotten without a word.
std::vector<std::string> readKeys(MDB_txn* txn, MDB_dbi dbi, const std::string& path) {
  Cursor cursor(txn, dbi, path);
  std::vector<std::string> keys;
  MDB_val key{};
  MDB_val value{};
  int rc = mdb_cursor_get(cursor.get(), &key, &value, MDB_FIRST);
  for (; rc == 0; rc = mdb_cursor_get(cursor.get(), &key, &value, MDB_NEXT)) {
    if (key.mv_size != kSeqBytes || value.mv_size < kTimeBytes) {
      throw std::runtime_error("handled-keys store " + path + ": read: an entry of " + std::to_string(key.mv_size) +
                               " + " + std::to_string(value.mv_size) + " bytes, which this store never writes");
    }
    keys.emplace_back(static_cast<const char*>(value.mv_data) + kTimeBytes, value.mv_size - kTimeBytes);
  }
  if (rc != MDB_NOTFOUND) fail(path, "read", rc);
  return keys;
}

// "20270102T190512Z": when a damaged file was set aside.
std::string utcStamp() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm parts{};
  ::gmtime_r(&now, &parts);
  char text[32];
  const std::size_t size = std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
  return std::string(text, size);
}

}  // namespace

struct HandledKeyStore::Environment {
  int lockFile = -1;  // held (flock) for the store's life: one stream per folder
  MDB_env* env = nullptr;
  MDB_dbi dbi = 0;
  mutable std::mutex lock;  // every transaction of the store, one at a time (MDB_NOLOCK)

  ~Environment() {
    closeEnvironment();
    if (lockFile >= 0) ::close(lockFile);
  }
  Environment() = default;
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;
  void closeEnvironment() {
    if (env != nullptr) mdb_env_close(env);
    env = nullptr;
  }
};

HandledKeyStore::HandledKeyStore(const std::string& path, std::size_t capacity, std::chrono::seconds maxAge, Clock now)
    : path_(path),
      capacity_(std::max<std::size_t>(capacity, 1)),
      maxAge_(maxAge),
      now_(std::move(now)),
      env_(std::make_unique<Environment>()) {
  std::error_code error;
  std::filesystem::create_directories(path_, error);
  if (error) throw std::runtime_error("handled-keys store " + path_ + ": cannot create the folder: " + error.message());
  lockFolder();
  const std::string dataFile = (std::filesystem::path(path_) / "data.mdb").string();
  std::string damage;
  try {
    damage = lmdbFileDamage(dataFile, mapSize());
  } catch (const std::exception& cause) {
    throw std::runtime_error("handled-keys store " + path_ + ": " + cause.what());
  }
  if (!damage.empty()) setAside(dataFile, damage);
  for (;;) {
    try {
      open();
      return;
    } catch (const Damaged& cause) {
      env_->closeEnvironment();
      // A file just started that is damaged at once: nothing more to set aside.
      if (!damage_.empty()) throw std::runtime_error("handled-keys store " + path_ + ": " + cause.what());
      setAside(dataFile, cause.what());
    }
  }
}

HandledKeyStore::~HandledKeyStore() = default;

void HandledKeyStore::lockFolder() {
  const std::string lockPath = (std::filesystem::path(path_) / "stream.lock").string();
  env_->lockFile = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (env_->lockFile < 0) {
    throw std::runtime_error("handled-keys store " + path_ +
                             ": cannot open its lock file: " + std::system_category().message(errno));
  }
  // A lock of the open file, not of the process: a second opener in this process is
  // refused too, and the lock goes with a process that dies.
  while (::flock(env_->lockFile, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) {
      throw std::runtime_error("handled-keys store " + path_ +
                               ": in use by another stream, of this process or another (one stream per folder)");
    }
    throw std::runtime_error("handled-keys store " + path_ +
                             ": cannot lock it: " + std::system_category().message(errno));
  }
}

void HandledKeyStore::setAside(const std::string& dataFile, const std::string& damage) {
  std::string kept = dataFile + ".damaged-" + utcStamp();
  for (int n = 2; std::filesystem::exists(kept); ++n)
    kept = dataFile + ".damaged-" + utcStamp() + "-" + std::to_string(n);
  std::error_code error;
  std::filesystem::rename(dataFile, kept, error);
  if (error) {
    throw std::runtime_error("handled-keys store " + path_ + ": the data file is damaged (" + damage +
                             ") and cannot be moved aside: " + error.message());
  }
  damage_ = "handled-keys store " + path_ + ": the data file was damaged (" + damage + "); it is kept as " + kept +
            " and a new store is started: the keys it held are forgotten, so a redelivery of what was handled "
            "before runs again";
}

void HandledKeyStore::open() {
  if (const int rc = mdb_env_create(&env_->env); rc != 0) fail(path_, "create", rc);
  if (const int rc = mdb_env_set_mapsize(env_->env, mapSize()); rc != 0) fail(path_, "map size", rc);
  // The folder's lock file keeps every other stream out, so LMDB's own locks (a lock file
  // whose write lock a stopped process could hold while this one's connection thread
  // waits for it) are left out; the store's mutex orders its transactions.
  if (const int rc = mdb_env_open(env_->env, path_.c_str(), MDB_NOSYNC | MDB_NOLOCK, 0600); rc != 0) {
    if (isDamage(rc)) throw Damaged(std::string("open: ") + mdb_strerror(rc));
    fail(path_, "open", rc);
  }
  std::lock_guard<std::mutex> guard(env_->lock);
  Transaction txn(env_->env, 0, path_);
  if (const int rc = mdb_dbi_open(txn.get(), nullptr, 0, &env_->dbi); rc != 0) {
    if (isDamage(rc)) throw Damaged(std::string("database: ") + mdb_strerror(rc));
    fail(path_, "database", rc);
  }
  // Read once whole before it is used: what cannot be read is damage, found here.
  MDB_stat stat{};
  if (const int rc = mdb_stat(txn.get(), env_->dbi, &stat); rc != 0) fail(path_, "stat", rc);
  try {
    const std::size_t read = readKeys(txn.get(), env_->dbi, path_).size();
    if (read != stat.ms_entries) {
      throw Damaged(std::to_string(read) + " keys read of the " + std::to_string(stat.ms_entries) + " it counts");
    }
  } catch (const Damaged&) {
    throw;
  } catch (const std::runtime_error& cause) {
    throw Damaged(cause.what());
  }
  trim(txn.get(), env_->dbi, capacity_, oldestKept(), path_);
  txn.commit();
}

// Room for the window with its longest keys (an AMQP message id is at most 255 bytes) and
// the free pages of its churn; the file grows only as far as it is used.
std::size_t HandledKeyStore::mapSize() const { return std::max<std::size_t>(std::size_t{64} << 20, capacity_ * 2048); }

std::uint64_t HandledKeyStore::oldestKept() const {
  const std::uint64_t now = millisOf(now_());
  const auto ageMs = static_cast<std::uint64_t>(maxAge_.count()) * 1000;
  return now > ageMs ? now - ageMs : 0;
}

std::vector<std::string> HandledKeyStore::keys() const {
  std::lock_guard<std::mutex> guard(env_->lock);
  Transaction txn(env_->env, MDB_RDONLY, path_);
  return readKeys(txn.get(), env_->dbi, path_);
}

void HandledKeyStore::record(const std::vector<std::string>& keys) {
  if (keys.empty()) return;
  std::lock_guard<std::mutex> guard(env_->lock);
  Transaction txn(env_->env, 0, path_);
  std::uint64_t next = 0;
  {
    Cursor cursor(txn.get(), env_->dbi, path_);
    MDB_val last{};
    MDB_val ignored{};
    const int rc = mdb_cursor_get(cursor.get(), &last, &ignored, MDB_LAST);
    if (rc == 0 && last.mv_size == kSeqBytes) {
      next = boost::endian::load_big_u64(static_cast<const unsigned char*>(last.mv_data)) + 1;
    } else if (rc == 0) {
      throw std::runtime_error("handled-keys store " + path_ + ": record: a last key of " +
                               std::to_string(last.mv_size) + " bytes, which this store never writes");
    } else if (rc != MDB_NOTFOUND) {
      fail(path_, "record", rc);
    }
  }
  unsigned char at[kTimeBytes];
  boost::endian::store_big_u64(at, millisOf(now_()));
  std::string value;
  for (const std::string& key : keys) {
    unsigned char seq[kSeqBytes];
    boost::endian::store_big_u64(seq, next++);
    value.assign(reinterpret_cast<const char*>(at), kTimeBytes);
    value += key;
    MDB_val k{kSeqBytes, seq};
    MDB_val v{value.size(), value.data()};
    if (const int rc = mdb_put(txn.get(), env_->dbi, &k, &v, MDB_APPEND); rc != 0) fail(path_, "record", rc);
  }
  trim(txn.get(), env_->dbi, capacity_, oldestKept(), path_);
  txn.commit();
}

std::size_t HandledKeyStore::size() const {
  std::lock_guard<std::mutex> guard(env_->lock);
  Transaction txn(env_->env, MDB_RDONLY, path_);
  MDB_stat stat{};
  if (const int rc = mdb_stat(txn.get(), env_->dbi, &stat); rc != 0) fail(path_, "stat", rc);
  return stat.ms_entries;
}

}  // namespace orvell::msg_svc::amqp::detail

// The handled-keys window on LMDB (see detail/handled_key_store.h). Chosen over SQLite by
// bench/dedup_store_bench.cpp: about half the time per record and per key read back.
#include "amqp/detail/handled_key_store.h"

#include <lmdb.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <system_error>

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

void storeBigEndian(std::uint64_t value, unsigned char* out) {
  for (std::size_t i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(value >> (56 - 8 * i));
}

std::uint64_t loadBigEndian(const void* in) {
  const auto* bytes = static_cast<const unsigned char*>(in);
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 8; ++i) value = (value << 8) | bytes[i];
  return value;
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

// Drops the oldest entries while there are more than `capacity` or the oldest was
// recorded before `oldest` (milliseconds since the epoch).
void trim(MDB_txn* txn, MDB_dbi dbi, std::size_t capacity, std::uint64_t oldest, const std::string& path) {
  MDB_stat stat{};
  if (const int rc = mdb_stat(txn, dbi, &stat); rc != 0) fail(path, "stat", rc);
  std::size_t entries = stat.ms_entries;
  Cursor cursor(txn, dbi, path);
  MDB_val key{};
  MDB_val value{};
  while (entries > 0 && mdb_cursor_get(cursor.get(), &key, &value, MDB_FIRST) == 0) {
    const bool tooMany = entries > capacity;
    const bool tooOld = value.mv_size < kTimeBytes || loadBigEndian(value.mv_data) < oldest;
    if (!tooMany && !tooOld) break;
    if (const int rc = mdb_cursor_del(cursor.get(), 0); rc != 0) fail(path, "delete", rc);
    --entries;
  }
}

}  // namespace

struct HandledKeyStore::Environment {
  MDB_env* env = nullptr;
  MDB_dbi dbi = 0;
  mutable std::mutex lock;  // one writer of this process at a time; LMDB orders processes

  ~Environment() {
    if (env != nullptr) mdb_env_close(env);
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
  if (const int rc = mdb_env_create(&env_->env); rc != 0) fail(path_, "create", rc);
  // Room for the window with its longest keys (an AMQP message id is at most 255 bytes)
  // and the free pages of its churn; the file grows only as far as it is used.
  const std::size_t mapSize = std::max<std::size_t>(std::size_t{64} << 20, capacity_ * 2048);
  if (const int rc = mdb_env_set_mapsize(env_->env, mapSize); rc != 0) fail(path_, "map size", rc);
  if (const int rc = mdb_env_open(env_->env, path_.c_str(), MDB_NOSYNC, 0600); rc != 0) fail(path_, "open", rc);
  int stale = 0;
  (void)mdb_reader_check(env_->env, &stale);  // readers left by a process that died
  std::lock_guard<std::mutex> guard(env_->lock);
  Transaction txn(env_->env, 0, path_);
  if (const int rc = mdb_dbi_open(txn.get(), nullptr, 0, &env_->dbi); rc != 0) fail(path_, "database", rc);
  trim(txn.get(), env_->dbi, capacity_, oldestKept(), path_);
  txn.commit();
}

HandledKeyStore::~HandledKeyStore() = default;

std::uint64_t HandledKeyStore::oldestKept() const {
  const std::uint64_t now = millisOf(now_());
  const auto ageMs = static_cast<std::uint64_t>(maxAge_.count()) * 1000;
  return now > ageMs ? now - ageMs : 0;
}

std::vector<std::string> HandledKeyStore::keys() const {
  std::lock_guard<std::mutex> guard(env_->lock);
  Transaction txn(env_->env, MDB_RDONLY, path_);
  Cursor cursor(txn.get(), env_->dbi, path_);
  std::vector<std::string> keys;
  MDB_val key{};
  MDB_val value{};
  for (int rc = mdb_cursor_get(cursor.get(), &key, &value, MDB_FIRST); rc == 0;
       rc = mdb_cursor_get(cursor.get(), &key, &value, MDB_NEXT)) {
    if (value.mv_size >= kTimeBytes) {
      keys.emplace_back(static_cast<const char*>(value.mv_data) + kTimeBytes, value.mv_size - kTimeBytes);
    }
  }
  return keys;
}

void HandledKeyStore::record(const std::vector<std::string>& keys) {
  if (keys.empty()) return;
  std::lock_guard<std::mutex> guard(env_->lock);
  Transaction txn(env_->env, 0, path_);
  // The next sequence number, read inside the transaction: another process may have
  // recorded since.
  std::uint64_t next = 0;
  {
    Cursor cursor(txn.get(), env_->dbi, path_);
    MDB_val last{};
    MDB_val ignored{};
    if (mdb_cursor_get(cursor.get(), &last, &ignored, MDB_LAST) == 0 && last.mv_size == kSeqBytes) {
      next = loadBigEndian(last.mv_data) + 1;
    }
  }
  unsigned char at[kTimeBytes];
  storeBigEndian(millisOf(now_()), at);
  std::string value;
  for (const std::string& key : keys) {
    unsigned char seq[kSeqBytes];
    storeBigEndian(next++, seq);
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

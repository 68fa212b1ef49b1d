// The two embedded stores Debian offers for the AMQP carrier's handled-keys window, on
// what the window does with them: record one key per handled delivery (its own
// transaction, the oldest key dropped once the window is full), and read the whole window
// back when a server starts again on the same store.
//  - dedup/record/<store>/<sync>/<window>: one key recorded into a full window of that size.
//  - dedup/load/<store>/<window>: open the store and read every key back in order.
// <store> is lmdb (one B-tree keyed by a big-endian sequence number, the value the time
// and the key) or sqlite (a WAL table with the sequence number as rowid). <sync> is
// nosync (every commit reaches the page cache: survives the process's death, not the
// machine's) or sync (every commit flushed to the disk).
#include <lmdb.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace orvell_bench {
namespace {

namespace fs = std::filesystem;

std::string keyOf(std::uint64_t n) { return "5f3a9c2e7b1d4e60:" + std::to_string(n); }

fs::path freshDir(const char* name) {
  const fs::path dir = fs::temp_directory_path() / ("orvell-dedup-bench-" + std::to_string(::getpid())) / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

void check(int rc, const char* what) {
  if (rc != 0) throw std::runtime_error(std::string(what) + ": " + std::to_string(rc));
}

class Lmdb {
 public:
  Lmdb(const fs::path& dir, bool sync) {
    check(mdb_env_create(&env_), "mdb_env_create");
    check(mdb_env_set_mapsize(env_, std::size_t{1} << 30), "mdb_env_set_mapsize");
    check(mdb_env_open(env_, dir.c_str(), sync ? 0 : MDB_NOSYNC, 0600), "mdb_env_open");
    MDB_txn* txn = nullptr;
    check(mdb_txn_begin(env_, nullptr, 0, &txn), "mdb_txn_begin");
    check(mdb_dbi_open(txn, nullptr, 0, &dbi_), "mdb_dbi_open");
    check(mdb_txn_commit(txn), "mdb_txn_commit");
  }
  ~Lmdb() { mdb_env_close(env_); }
  Lmdb(const Lmdb&) = delete;
  Lmdb& operator=(const Lmdb&) = delete;

  void record(std::uint64_t seq, const std::string& key, std::size_t capacity) {
    MDB_txn* txn = nullptr;
    check(mdb_txn_begin(env_, nullptr, 0, &txn), "mdb_txn_begin");
    unsigned char k[8];
    for (int i = 0; i < 8; ++i) k[i] = static_cast<unsigned char>(seq >> (56 - 8 * i));
    std::string value(8, '\0');
    const auto now = static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    std::memcpy(value.data(), &now, 8);
    value += key;
    MDB_val mk{8, k};
    MDB_val mv{value.size(), value.data()};
    check(mdb_put(txn, dbi_, &mk, &mv, MDB_APPEND), "mdb_put");
    if (++count_ > capacity) {
      MDB_cursor* cursor = nullptr;
      check(mdb_cursor_open(txn, dbi_, &cursor), "mdb_cursor_open");
      MDB_val ck, cv;
      check(mdb_cursor_get(cursor, &ck, &cv, MDB_FIRST), "mdb_cursor_get");
      check(mdb_cursor_del(cursor, 0), "mdb_cursor_del");
      mdb_cursor_close(cursor);
      --count_;
    }
    check(mdb_txn_commit(txn), "mdb_txn_commit");
  }

  std::size_t load(std::vector<std::string>& keys) {
    MDB_txn* txn = nullptr;
    check(mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn), "mdb_txn_begin");
    MDB_cursor* cursor = nullptr;
    check(mdb_cursor_open(txn, dbi_, &cursor), "mdb_cursor_open");
    MDB_val k, v;
    for (int rc = mdb_cursor_get(cursor, &k, &v, MDB_FIRST); rc == 0; rc = mdb_cursor_get(cursor, &k, &v, MDB_NEXT)) {
      keys.emplace_back(static_cast<const char*>(v.mv_data) + 8, v.mv_size - 8);
    }
    mdb_cursor_close(cursor);
    mdb_txn_abort(txn);
    return keys.size();
  }

 private:
  MDB_env* env_ = nullptr;
  MDB_dbi dbi_ = 0;
  std::size_t count_ = 0;
};

class Sqlite {
 public:
  Sqlite(const fs::path& dir, bool sync) {
    check(sqlite3_open((dir / "window.db").c_str(), &db_), "sqlite3_open");
    exec("PRAGMA journal_mode=WAL");
    exec(sync ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF");
    exec("CREATE TABLE IF NOT EXISTS handled(seq INTEGER PRIMARY KEY, at INTEGER NOT NULL, key BLOB NOT NULL)");
    check(sqlite3_prepare_v2(db_, "INSERT INTO handled(seq, at, key) VALUES(?1, ?2, ?3)", -1, &insert_, nullptr),
          "prepare insert");
    check(
        sqlite3_prepare_v2(db_, "DELETE FROM handled WHERE seq = (SELECT MIN(seq) FROM handled)", -1, &trim_, nullptr),
        "prepare delete");
  }
  ~Sqlite() {
    sqlite3_finalize(insert_);
    sqlite3_finalize(trim_);
    sqlite3_close(db_);
  }
  Sqlite(const Sqlite&) = delete;
  Sqlite& operator=(const Sqlite&) = delete;

  void record(std::uint64_t seq, const std::string& key, std::size_t capacity) {
    exec("BEGIN");
    sqlite3_bind_int64(insert_, 1, static_cast<sqlite3_int64>(seq));
    sqlite3_bind_int64(insert_, 2, std::chrono::system_clock::now().time_since_epoch().count());
    sqlite3_bind_blob(insert_, 3, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    if (sqlite3_step(insert_) != SQLITE_DONE) throw std::runtime_error("insert");
    sqlite3_reset(insert_);
    if (++count_ > capacity) {
      if (sqlite3_step(trim_) != SQLITE_DONE) throw std::runtime_error("delete");
      sqlite3_reset(trim_);
      --count_;
    }
    exec("COMMIT");
  }

  std::size_t load(std::vector<std::string>& keys) {
    sqlite3_stmt* select = nullptr;
    check(sqlite3_prepare_v2(db_, "SELECT key FROM handled ORDER BY seq", -1, &select, nullptr), "prepare select");
    while (sqlite3_step(select) == SQLITE_ROW) {
      keys.emplace_back(static_cast<const char*>(sqlite3_column_blob(select, 0)),
                        static_cast<std::size_t>(sqlite3_column_bytes(select, 0)));
    }
    sqlite3_finalize(select);
    return keys.size();
  }

 private:
  void exec(const char* sql) { check(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), sql); }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* trim_ = nullptr;
  std::size_t count_ = 0;
};

template <class Store>
void record(benchmark::State& state, const char* name, bool sync) {
  const auto capacity = static_cast<std::size_t>(state.range(0));
  const fs::path dir = freshDir(name);
  {
    Store store(dir, sync);
    std::uint64_t seq = 0;
    // Filled without the timer so that every timed record also drops the oldest key.
    for (; seq < capacity; ++seq) store.record(seq, keyOf(seq), capacity);
    for (auto _ : state) {
      store.record(seq, keyOf(seq), capacity);
      ++seq;
    }
  }
  fs::remove_all(dir);
}

template <class Store>
void load(benchmark::State& state, const char* name) {
  const auto capacity = static_cast<std::size_t>(state.range(0));
  const fs::path dir = freshDir(name);
  {
    Store store(dir, false);
    for (std::uint64_t seq = 0; seq < capacity; ++seq) store.record(seq, keyOf(seq), capacity);
  }
  for (auto _ : state) {
    Store store(dir, false);
    std::vector<std::string> keys;
    keys.reserve(capacity);
    benchmark::DoNotOptimize(store.load(keys));
  }
  fs::remove_all(dir);
}

void lmdbRecordNoSync(benchmark::State& state) { record<Lmdb>(state, "lmdb-nosync", false); }
void lmdbRecordSync(benchmark::State& state) { record<Lmdb>(state, "lmdb-sync", true); }
void sqliteRecordNoSync(benchmark::State& state) { record<Sqlite>(state, "sqlite-nosync", false); }
void sqliteRecordSync(benchmark::State& state) { record<Sqlite>(state, "sqlite-sync", true); }
void lmdbLoad(benchmark::State& state) { load<Lmdb>(state, "lmdb-load"); }
void sqliteLoad(benchmark::State& state) { load<Sqlite>(state, "sqlite-load"); }

// The carrier's default window (65,536) and a small one.
BENCHMARK(lmdbRecordNoSync)->Name("dedup/record/lmdb/nosync")->Arg(4096)->Arg(65536);
BENCHMARK(sqliteRecordNoSync)->Name("dedup/record/sqlite/nosync")->Arg(4096)->Arg(65536);
BENCHMARK(lmdbRecordSync)->Name("dedup/record/lmdb/sync")->Arg(4096)->Arg(65536)->Iterations(300);
BENCHMARK(sqliteRecordSync)->Name("dedup/record/sqlite/sync")->Arg(4096)->Arg(65536)->Iterations(300);
BENCHMARK(lmdbLoad)->Name("dedup/load/lmdb")->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK(sqliteLoad)->Name("dedup/load/sqlite")->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvell_bench

BENCHMARK_MAIN();

// The handled-keys store never takes its process down: a data file cut short, emptied or
// with damaged pages is found at opening (before LMDB maps it), set aside for inspection
// and replaced by a new store, reported once; a read that fails part-way is an error; and
// one folder holds one store, whoever else tries to open it.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "amqp/detail/handled_key_store.h"
#include "amqp/detail/lmdb_file_check.h"

namespace orvell::msg_svc::amqp::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using detail::HandledKeyStore;
using Bytes = std::vector<unsigned char>;

constexpr std::size_t kKept = 300;

std::string keyOf(int n) { return "sender-0123456789abcdef:" + std::to_string(1000000 + n); }

Bytes readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& file, const Bytes& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

template <typename T>
T load(const Bytes& bytes, std::size_t at) {
  T value;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

// What LMDB's meta pages say of a data file: its page size, the newer meta page's last
// used page and the main tree's root page.
struct Layout {
  std::size_t pageSize = 0;
  std::uint64_t lastPage = 0;
  std::uint64_t root = 0;
};

Layout layoutOf(const Bytes& file) {
  Layout layout;
  layout.pageSize = load<std::uint32_t>(file, 16 + 24);
  const std::size_t newer =
      load<std::uint64_t>(file, layout.pageSize + 16 + 128) > load<std::uint64_t>(file, 16 + 128) ? layout.pageSize : 0;
  layout.lastPage = load<std::uint64_t>(file, newer + 16 + 120);
  layout.root = load<std::uint64_t>(file, newer + 16 + 72 + 40);
  return layout;
}

class HandledKeysDamageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("orvell-handled-damage-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    // A store with churn behind it: 2,000 keys recorded in rounds of seven into a window
    // of 300, so that its file has a branch root, several leaves and a free-page list.
    const fs::path good = dir_ / "good";
    {
      HandledKeyStore store(good.string(), kKept, 3600s);
      std::vector<std::string> round;
      for (int n = 0; n < 2000; ++n) {
        round.push_back(keyOf(n));
        if (round.size() == 7 || n == 1999) {
          store.record(round);
          round.clear();
        }
      }
    }
    good_ = readFile(good / "data.mdb");
    layout_ = layoutOf(good_);
    for (int n = 2000 - static_cast<int>(kKept); n < 2000; ++n) expected_.push_back(keyOf(n));
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Opens a store on `file` as its data file. Either it finds the damage (reported, the
  // file kept aside as it was, the new store empty, writable, and quiet when opened
  // again), or LMDB can use the file and every key reads back. Returns whether the damage
  // was found.
  bool openDamaged(const std::string& name, const Bytes& file) {
    const fs::path folder = dir_ / name;
    fs::create_directories(folder);
    writeFile(folder / "data.mdb", file);
    bool found = false;
    {
      HandledKeyStore store(folder.string(), kKept, 3600s);
      found = !store.damage().empty();
      if (!found) {
        EXPECT_EQ(store.keys(), expected_) << name << ": the store was taken as sound";
        return false;
      }
      EXPECT_NE(store.damage().find(folder.string()), std::string::npos) << store.damage();
      EXPECT_EQ(store.keys(), std::vector<std::string>{}) << name;
      store.record("after");
    }
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().filename().string().rfind("data.mdb.damaged-", 0) == 0) kept.push_back(entry.path());
    }
    EXPECT_EQ(kept.size(), 1u) << name;
    if (kept.size() == 1) {
      EXPECT_TRUE(readFile(kept[0]) == file) << name << ": the file kept aside is not as it was";
    }
    HandledKeyStore again(folder.string(), kKept, 3600s);
    EXPECT_EQ(again.damage(), "") << name << ": reported again";
    EXPECT_EQ(again.keys(), std::vector<std::string>{"after"}) << name;
    return found;
  }

  Bytes page(std::uint64_t number) const {
    return Bytes(good_.begin() + static_cast<long>(number * layout_.pageSize),
                 good_.begin() + static_cast<long>((number + 1) * layout_.pageSize));
  }
  Bytes withPage(std::uint64_t number, const std::function<void(unsigned char*, std::size_t)>& damage) const {
    Bytes file = good_;
    damage(file.data() + number * layout_.pageSize, layout_.pageSize);
    return file;
  }

  fs::path dir_;
  Bytes good_;
  Layout layout_;
  std::vector<std::string> expected_;
};

TEST_F(HandledKeysDamageTest, TheStoreOfTheTableHasABranchRootAndFreePages) {
  ASSERT_EQ(layout_.pageSize, 4096u) << "the cases below are sized for 4 KiB pages";
  EXPECT_GE(layout_.lastPage, 8u);
  EXPECT_EQ(detail::lmdbFileDamage((dir_ / "good" / "data.mdb").string(), 64u << 20), "");
  // The first byte of a page's flags: 0x01 is a branch page.
  EXPECT_EQ(good_[layout_.root * layout_.pageSize + 10] & 0x01, 0x01);
}

TEST_F(HandledKeysDamageTest, AFileCutShortOrEmptiedIsSetAsideAndANewStoreStarted) {
  const std::size_t pageSize = layout_.pageSize;
  // Cut inside a free page (the last one here), the file is still sound: every key reads back.
  const struct {
    const char* name;
    std::size_t bytes;
    bool pagesInUseLost;
  } cuts[] = {
      {"empty", 0, true},
      {"inside-the-first-meta-page", 100, true},
      {"one-meta-page", pageSize, true},
      {"8-KiB", 8192, true},
      {"12-KiB", 12288, true},
      {"16-KiB", 16384, true},
      {"half", good_.size() / 2, true},
      {"inside-the-root-page", layout_.root * pageSize + 100, true},
      {"the-last-page-half", good_.size() - pageSize / 2, false},
  };
  for (const auto& cut : cuts) {
    SCOPED_TRACE(cut.name);
    ASSERT_LT(cut.bytes, good_.size());
    const Bytes file(good_.begin(), good_.begin() + static_cast<long>(cut.bytes));
    const bool found = openDamaged(cut.name, file);
    if (cut.pagesInUseLost) {
      EXPECT_TRUE(found) << "not found";
    }
  }
}

TEST_F(HandledKeysDamageTest, DamagedMetaPagesAreSetAside) {
  const std::size_t pageSize = layout_.pageSize;
  const struct {
    const char* name;
    std::function<void(Bytes&)> damage;
  } cases[] = {
      {"first-magic", [](Bytes& f) { f[16] ^= 0xFF; }},
      {"second-magic", [&](Bytes& f) { f[pageSize + 16] ^= 0xFF; }},
      {"both-zeroed", [&](Bytes& f) { std::fill(f.begin(), f.begin() + 2 * static_cast<long>(pageSize), 0); }},
      {"page-size", [](Bytes& f) { f[16 + 24 + 1] = 0x11; }},
      {"last-page-far-out",
       [&](Bytes& f) {
         for (const std::size_t meta : {std::size_t{0}, pageSize}) f[meta + 16 + 120 + 3] = 0x7F;
       }},
      {"root-beyond-the-last-page",
       [&](Bytes& f) {
         for (const std::size_t meta : {std::size_t{0}, pageSize}) f[meta + 16 + 72 + 40] += 200;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = good_;
    c.damage(file);
    EXPECT_TRUE(openDamaged(c.name, file)) << "not found";
  }
}

// Each page after the meta pages in turn zeroed, filled with random bytes, with its node
// offsets past the page, and with another page's number: every one in use is found; a
// free one (in no tree) may be taken as sound, and then every key still reads back.
TEST_F(HandledKeysDamageTest, EveryDamagedPageInUseIsFoundAndNoneCrashes) {
  std::mt19937 random(7);
  unsigned found = 0;
  unsigned sound = 0;
  for (std::uint64_t number = 2; number <= layout_.lastPage; ++number) {
    const struct {
      const char* name;
      std::function<void(unsigned char*, std::size_t)> damage;
    } cases[] = {
        {"zeroed", [](unsigned char* p, std::size_t size) { std::memset(p, 0, size); }},
        {"random",
         [&](unsigned char* p, std::size_t size) {
           for (std::size_t i = 0; i < size; ++i) p[i] = static_cast<unsigned char>(random());
         }},
        {"node-offsets-past-the-page",
         [](unsigned char* p, std::size_t) {
           const std::uint16_t lower = load<std::uint16_t>(Bytes(p, p + 16), 12);
           for (std::size_t at = 16; at + 1 < lower; at += 2) p[at + 1] = 0xFF;
         }},
        {"header-page-number", [](unsigned char* p, std::size_t) { p[0] ^= 0x01; }},
    };
    for (const auto& c : cases) {
      const std::string name = "page-" + std::to_string(number) + "-" + c.name;
      SCOPED_TRACE(name);
      if (openDamaged(name, withPage(number, c.damage))) {
        ++found;
      } else {
        ++sound;  // openDamaged read every key back
      }
    }
  }
  std::printf("pages 2-%llu, 4 damages each: %u found, %u taken as sound (free pages, or a change LMDB reads fine)\n",
              static_cast<unsigned long long>(layout_.lastPage), found, sound);
  EXPECT_GT(found, 0u);
}

// Bytes changed at random anywhere in the file: never a crash; the damage is found, or the
// file is read as sound (a changed byte inside a key or a value is not seen: LMDB keeps no
// checksums), and then all 300 entries read back.
TEST_F(HandledKeysDamageTest, RandomlyChangedBytesNeverCrashTheProcess) {
  std::mt19937 random(11);
  unsigned found = 0;
  unsigned sound = 0;
  for (int round = 0; round < 150; ++round) {
    Bytes file = good_;
    for (int i = 0; i < 4; ++i) file[random() % file.size()] ^= static_cast<unsigned char>(1 + random() % 255);
    const fs::path folder = dir_ / ("flip-" + std::to_string(round));
    fs::create_directories(folder);
    writeFile(folder / "data.mdb", file);
    // An age bound no changed time can cross: a key whose time changed stays.
    HandledKeyStore store(folder.string(), kKept, std::chrono::hours(24 * 365 * 100));
    if (store.damage().empty()) {
      ++sound;
      EXPECT_EQ(store.keys().size(), kKept) << "round " << round;
    } else {
      ++found;
      EXPECT_EQ(store.keys().size(), 0u);
    }
    store.record("after");
  }
  std::printf("150 files with 4 bytes changed: %u found damaged, %u read as sound\n", found, sound);
}

// A page damaged under a store already open: the read that meets it fails; it never
// ends the keys early as if the store ended there.
TEST_F(HandledKeysDamageTest, AReadThatFailsPartWayIsAnErrorNotTheEndOfTheKeys) {
  const fs::path folder = dir_ / "open";
  fs::create_directories(folder);
  writeFile(folder / "data.mdb", good_);
  HandledKeyStore store(folder.string(), kKept, 3600s);
  ASSERT_EQ(store.keys(), expected_);
  // The root's last child named as a page beyond the file's end.
  const Bytes root = page(layout_.root);
  const std::uint16_t lower = load<std::uint16_t>(root, 12);
  const std::uint16_t lastNode = load<std::uint16_t>(root, lower - 2);
  const int file = ::open((folder / "data.mdb").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  const unsigned char farPage[4] = {0xFF, 0xFF, 0xFF, 0x00};
  ASSERT_EQ(::pwrite(file, farPage, sizeof farPage, static_cast<off_t>(layout_.root * layout_.pageSize + lastNode)), 4);
  ::close(file);
  try {
    const std::vector<std::string> keys = store.keys();
    FAIL() << "read " << keys.size() << " of " << kKept << " keys without an error";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find(folder.string()), std::string::npos) << error.what();
  }
  EXPECT_THROW(store.record("more"), std::runtime_error) << "a record reads the last key first";
}

TEST_F(HandledKeysDamageTest, ASecondOpenerInThisProcessIsRefusedNamingTheFolder) {
  const fs::path folder = dir_ / "good";
  HandledKeyStore first(folder.string(), kKept, 3600s);
  try {
    HandledKeyStore second(folder.string(), kKept, 3600s);
    FAIL() << "opened twice";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find(folder.string()), std::string::npos) << error.what();
  }
  first.record("still");
  EXPECT_EQ(first.keys().back(), "still");
}

// A process stopped while it holds the store (once it could hold LMDB's write lock and
// freeze every writer behind it): another is refused at once, and takes the store when
// that process is gone.
TEST_F(HandledKeysDamageTest, AnotherProcessHoldingTheStoreRefusesTheOpenerAtOnce) {
  const fs::path folder = dir_ / "good";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    HandledKeyStore store(folder.string(), kKept, 3600s);
    store.record("child");
    const char byte = 1;
    if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
    ::raise(SIGSTOP);
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(HandledKeyStore(folder.string(), kKept, 3600s), std::runtime_error);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "the opener waited for the stopped process";
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  HandledKeyStore store(folder.string(), kKept, 3600s);
  EXPECT_EQ(store.damage(), "");
  EXPECT_EQ(store.keys().back(), "child");
  store.record("parent");
  EXPECT_EQ(store.keys().back(), "parent");
}

// A sound file with a history of churn and of reopening is never taken as damaged.
TEST_F(HandledKeysDamageTest, ASoundStoreReopenedAfterEveryRoundIsNeverSetAside) {
  const fs::path folder = dir_ / "churn";
  std::vector<std::string> all;
  for (int round = 0; round < 60; ++round) {
    HandledKeyStore store(folder.string(), 50, 3600s);
    ASSERT_EQ(store.damage(), "") << "round " << round;
    std::vector<std::string> batch;
    for (int n = 0; n < 1 + round % 13; ++n) batch.push_back(keyOf(round * 100 + n) + std::string(round % 5 * 40, 'x'));
    store.record(batch);
    all.insert(all.end(), batch.begin(), batch.end());
    const std::vector<std::string> newest(all.size() > 50 ? all.end() - 50 : all.begin(), all.end());
    ASSERT_EQ(store.keys(), newest) << "round " << round;
  }
}

}  // namespace
}  // namespace orvell::msg_svc::amqp::testing

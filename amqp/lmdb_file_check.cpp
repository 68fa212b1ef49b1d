// The check of an LMDB data file before it is mapped (see detail/lmdb_file_check.h). The
// offsets are those of liblmdb 0.9's on-disk structures (mdb.c: MDB_page, MDB_meta,
// MDB_db, MDB_node) on a 64-bit host.
#include "amqp/detail/lmdb_file_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace orvell::msg_svc::amqp::detail {

namespace {

// The page header: page number (8 bytes), pad (2), flags (2), lower and upper bounds of
// the free space (2 each), or for the first page of an overflow run its page count (4).
constexpr std::size_t kPageHeader = 16;
// Past the page number (8 bytes) and the pad (2); like the other offsets of this group it counts
// from the start of the page.
constexpr std::size_t kFlagsAt = 10;
constexpr std::size_t kLowerAt = 12;
constexpr std::size_t kUpperAt = 14;
// The same four bytes as the two bounds above, so the page's kind decides which reading holds.
constexpr std::size_t kOverflowPagesAt = 12;
constexpr std::uint16_t kBranch = 0x01;
constexpr std::uint16_t kLeaf = 0x02;
constexpr std::uint16_t kOverflow = 0x04;
constexpr std::uint16_t kMeta = 0x08;
// Flag bits outside this mask are ignored. The masked value is compared for equality, so a page
// with two kind bits, say 0x03, counts as neither branch nor leaf.
constexpr std::uint16_t kKinds = 0x01 | 0x02 | 0x04 | 0x08 | 0x20 | 0x40;  // branch to sub-page

// The meta page's content, after the page header: magic (4), version (4), address (8),
// map size (8), the free-page tree and the main tree (48 each), last used page (8),
// transaction id (8).
constexpr std::size_t kMetaBytes = 136;
constexpr std::uint32_t kMagic = 0xBEEFC0DE;
constexpr std::uint32_t kDataVersion = 1;
// Counted from the end of the page header: 4 + 4 + 8 + 8 = 24. The two trees of 48 bytes then end
// at 120, where the last used page stands.
constexpr std::size_t kTreesAt = 24;
constexpr std::size_t kTreeBytes = 48;
constexpr std::size_t kLastPageAt = 120;
constexpr std::size_t kTxnAt = 128;
// A root of all one bits marks a tree without pages.
constexpr std::uint64_t kNoPage = ~std::uint64_t{0};

// A node: data size or child page number (low 32 bits in two halves), flags (the top 16
// bits of a child page number), key size, then the key and the data.
constexpr std::size_t kNodeHeader = 8;
constexpr std::uint16_t kBigData = 0x01;  // the data is in an overflow run, named by its first page
constexpr std::size_t kMaxKey = 511;
constexpr unsigned kMaxDepth = 32;  // LMDB's cursor stack

// Copies instead of casting the pointer, since a value in a byte buffer need not be aligned for
// its type. The bytes are taken in the host's order, and the caller must have checked that
// sizeof(T) bytes are there.
template <typename T>
T load(const unsigned char* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// Serves twice: as what a meta page claims of a tree, and as the tally of the walk through it. In
// the tally, depth and root keep their defaults.
struct Tree {
  std::uint16_t depth = 0;
  std::uint64_t branchPages = 0;
  std::uint64_t leafPages = 0;
  std::uint64_t overflowPages = 0;
  std::uint64_t entries = 0;
  std::uint64_t root = kNoPage;
};

// `meta` points past the page header. Tree 0 starts at byte 24 and tree 1 at 72; the first six
// bytes of each, before the depth, are skipped.
Tree treeAt(const unsigned char* meta, int which) {
  const unsigned char* at = meta + kTreesAt + kTreeBytes * static_cast<std::size_t>(which);
  Tree tree;
  tree.depth = load<std::uint16_t>(at + 6);
  tree.branchPages = load<std::uint64_t>(at + 8);
  tree.leafPages = load<std::uint64_t>(at + 16);
  tree.overflowPages = load<std::uint64_t>(at + 24);
  tree.entries = load<std::uint64_t>(at + 32);
  tree.root = load<std::uint64_t>(at + 40);
  return tree;
}

// Thrown inside the check, caught at its end: what is wrong with the file.
struct Damage : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Walks both trees of one data file with plain reads and throws Damage at the first thing that
// does not fit. run() sets the page size, the page counts and the visited marks before any tree is
// walked, because claim() and checkPage() rely on them.
class FileCheck {
 public:
  FileCheck(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  // Returns normally when nothing is wrong. A failing read leaves as std::system_error, not as
  // Damage, so a disk error is not taken for a broken file.
  void run(std::uint64_t fileBytes, std::uint64_t mapBytes) {
    if (fileBytes == 0) throw Damage("the file is empty");
    unsigned char first[kPageHeader + kMetaBytes];
    if (!readAt(0, sizeof first, first)) throw Damage("the file is cut short before its first meta page ends");
    checkMeta(first, 0);
    psize_ = load<std::uint32_t>(first + kPageHeader + kTreesAt);  // the free tree's pad holds the page size
    // A power of two shares no bit with the number below it: 4096 & 4095 is 0, 5000 & 4999 is not.
    // This also rules out zero before the divisions that follow.
    if (psize_ < 512 || psize_ > 65536 || (psize_ & (psize_ - 1)) != 0) {
      throw Damage("the first meta page gives no page size (" + std::to_string(psize_) + ")");
    }
    if (fileBytes < 2 * std::uint64_t{psize_}) {
      throw Damage("the file is cut short: " + std::to_string(fileBytes) + " bytes, less than its two meta pages");
    }
    // Rounded down, so a last page that is only partly there does not count: 10000 bytes at 4096
    // per page are 2 pages, and a tree that uses page 2 is refused.
    filePages_ = fileBytes / psize_;
    unsigned char second[kPageHeader + kMetaBytes];
    if (!readAt(psize_, sizeof second, second)) throw Damage("the second meta page cannot be read");
    checkMeta(second, 1);
    if (load<std::uint32_t>(second + kPageHeader + kTreesAt) != psize_) {
      throw Damage("the two meta pages give different page sizes");
    }
    // LMDB reads the newer meta page (the first on a tie).
    const unsigned char* meta =
        load<std::uint64_t>(second + kPageHeader + kTxnAt) > load<std::uint64_t>(first + kPageHeader + kTxnAt)
            ? second + kPageHeader
            : first + kPageHeader;
    lastPage_ = load<std::uint64_t>(meta + kLastPageAt);
    // With a map of 64 MiB and pages of 4096 bytes the last page may be at most 16383. The bound
    // also limits the size of visited_ below. A last page past the file's end but inside the map
    // passes here; claim() objects only if a tree really uses a page that is not in the file.
    if (lastPage_ < 1 || lastPage_ >= std::max(mapBytes, fileBytes) / psize_) {
      throw Damage("the meta page's last used page (" + std::to_string(lastPage_) +
                   ") is past the file's end and its map");
    }
    // One set of marks for both trees, so a page shared between them is found as well.
    visited_.assign(lastPage_ + 1, false);
    page_.resize(psize_);
    checkTree(treeAt(meta, 0), "free-page", true);
    checkTree(treeAt(meta, 1), "main", false);
  }

 private:
  // Fills `out` completely or returns false at the end of the file; pread may deliver less than
  // asked, hence the loop. An error of the read itself is thrown.
  bool readAt(std::uint64_t offset, std::size_t size, unsigned char* out) const {
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = ::pread(fd_, out + done, size - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw std::system_error(errno, std::generic_category(), "cannot read " + path_);
      if (n == 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  static void checkMeta(const unsigned char* page, std::uint64_t number) {
    const std::string which = number == 0 ? "first" : "second";
    if (load<std::uint64_t>(page) != number || (load<std::uint16_t>(page + kFlagsAt) & kMeta) == 0) {
      throw Damage("the " + which + " meta page is no meta page");
    }
    if (load<std::uint32_t>(page + kPageHeader) != kMagic)
      throw Damage("the " + which + " meta page has no LMDB magic");
    if (load<std::uint32_t>(page + kPageHeader + 4) != kDataVersion) {
      throw Damage("the " + which + " meta page has another format version (" +
                   std::to_string(load<std::uint32_t>(page + kPageHeader + 4)) + ")");
    }
  }

  // A page that a tree or a node names: in the used pages, in the file, not seen before.
  void claim(std::uint64_t page, const char* what) {
    // The range comes first because visited_ has lastPage_ + 1 elements and is indexed below.
    // Pages 0 and 1 are the meta pages and belong to no tree.
    if (page < 2 || page > lastPage_) {
      throw Damage(std::string(what) + " names page " + std::to_string(page) + ", outside the used pages 2 to " +
                   std::to_string(lastPage_));
    }
    if (page >= filePages_) {
      throw Damage("the file is cut short: " + std::to_string(filePages_) + " pages of " + std::to_string(psize_) +
                   " bytes, and page " + std::to_string(page) + " is in use");
    }
    // This also stops a tree whose pages point back at each other, which the walk would otherwise
    // follow in circles.
    if (visited_[page]) throw Damage("page " + std::to_string(page) + " is reached twice");
    visited_[page] = true;
  }

  void checkTree(const Tree& tree, const char* name, bool freeList) {
    Tree counted;
    if (tree.root == kNoPage) {
      if (tree.depth != 0 || tree.entries != 0)
        throw Damage(std::string("the ") + name + " tree has no root but entries");
      return;
    }
    // The depth limits how far checkPage() recurses, so it has to be in range before the walk
    // starts.
    if (tree.depth == 0 || tree.depth > kMaxDepth) {
      throw Damage(std::string("the ") + name + " tree has a depth of " + std::to_string(tree.depth));
    }
    claim(tree.root, "a meta page");
    checkPage(tree.root, 1, tree.depth, freeList, counted);
    // Each page may look right by itself while a part of the tree is gone; the totals show that.
    if (counted.branchPages != tree.branchPages || counted.leafPages != tree.leafPages ||
        counted.overflowPages != tree.overflowPages || counted.entries != tree.entries) {
      throw Damage(std::string("the ") + name + " tree holds " + std::to_string(counted.entries) + " entries in " +
                   std::to_string(counted.branchPages) + "/" + std::to_string(counted.leafPages) + "/" +
                   std::to_string(counted.overflowPages) + " branch/leaf/overflow pages, its meta page counts " +
                   std::to_string(tree.entries) + " in " + std::to_string(tree.branchPages) + "/" +
                   std::to_string(tree.leafPages) + "/" + std::to_string(tree.overflowPages));
    }
  }

  // `page` claimed already; `level` 1 at the root.
  void checkPage(std::uint64_t page, unsigned level, unsigned depth, bool freeList, Tree& counted) {
    const std::string at = "page " + std::to_string(page);
    // claim() has found the whole page inside the file, so a short read here means that the file
    // shrank since its size was taken.
    if (!readAt(page * psize_, psize_, page_.data())) throw Damage("the file is cut short inside " + at);
    if (load<std::uint64_t>(page_.data()) != page) throw Damage(at + " holds the number of another page");
    const std::uint16_t kind = load<std::uint16_t>(page_.data() + kFlagsAt) & kKinds;
    const bool leaf = kind == kLeaf;
    if (kind != kBranch && !leaf) throw Damage(at + " is neither a branch nor a leaf page");
    // Leaves stand exactly at the tree's depth. In a tree of depth 3, a leaf at level 2 is
    // refused, and so is a branch at level 3, so the recursion ends there at the latest.
    if (leaf != (level == depth)) throw Damage(at + " is a " + (leaf ? "leaf" : "branch") + " at the wrong depth");
    const std::size_t lower = load<std::uint16_t>(page_.data() + kLowerAt);
    const std::size_t upper = load<std::uint16_t>(page_.data() + kUpperAt);
    // `lower` ends the array of 2-byte node offsets that follows the header: a lower bound of 22
    // gives (22 - 16) / 2 = 3 nodes. Being at most psize_, it keeps the reads of that array inside
    // the buffer.
    if (lower < kPageHeader || lower > upper || upper > psize_ || (lower - kPageHeader) % 2 != 0) {
      throw Damage(at + " has bounds out of place");
    }
    const std::size_t count = (lower - kPageHeader) / 2;
    if (!leaf && count == 0) throw Damage(at + " is a branch page without children");
    // The page buffer is reused by the children: take what is needed first.
    std::vector<std::uint64_t> children;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> overflows;  // first page, data size
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t node = load<std::uint16_t>(page_.data() + kPageHeader + 2 * i);
      // Nodes lie above the free space, and the node's header must fit in the page before its
      // fields are read.
      if (node < upper || node % 2 != 0 || node + kNodeHeader > psize_) throw Damage(at + " has a node out of place");
      const unsigned char* n = page_.data() + node;
      // Low half first: halves of 0x2000 and 0x0001 give 0x12000, or 73728. In a leaf this is the
      // data size, in a branch the low part of the child's page number.
      const std::uint64_t low = load<std::uint16_t>(n) | (std::uint64_t{load<std::uint16_t>(n + 2)} << 16);
      const auto flags = load<std::uint16_t>(n + 4);
      const std::size_t keySize = load<std::uint16_t>(n + 6);
      if (keySize > kMaxKey || node + kNodeHeader + keySize > psize_) throw Damage(at + " has a key out of place");
      if (!leaf) {
        // A branch node has no flags; the field holds bits 32 to 47 of the child's page number.
        children.push_back(low | (std::uint64_t{flags} << 32));
        continue;
      }
      ++counted.entries;
      const std::size_t dataAt = node + kNodeHeader + keySize;
      // The page holds only the 8-byte number of the run's first page, while `low` is still the
      // size of the whole value. A node with further flags set besides this one falls through and
      // is refused below.
      if (flags == kBigData) {
        if (dataAt + 8 > psize_) throw Damage(at + " has a value out of place");
        overflows.emplace_back(load<std::uint64_t>(page_.data() + dataAt), low);
        continue;
      }
      if (flags != 0) throw Damage(at + " has a node of a kind this store never writes");
      if (dataAt + low > psize_) throw Damage(at + " has a value out of place");
      if (freeList) checkFreePages(page_.data() + dataAt, low, at);
    }
    if (leaf) {
      ++counted.leafPages;
    } else {
      ++counted.branchPages;
    }
    // From here on page_ may be overwritten; only the copied lists and this call's own strings are
    // used.
    for (const auto& [first, size] : overflows) checkOverflow(first, size, freeList, counted);
    for (const std::uint64_t child : children) {
      // Claimed before it is read, as checkPage() expects.
      claim(child, at.c_str());
      checkPage(child, level + 1, depth, freeList, counted);
    }
  }

  void checkOverflow(std::uint64_t first, std::uint64_t size, bool freeList, Tree& counted) {
    const std::string at = "the overflow run at page " + std::to_string(first);
    claim(first, "a leaf node");
    unsigned char header[kPageHeader];
    if (!readAt(first * psize_, sizeof header, header)) throw Damage("the file is cut short inside " + at);
    const auto pages = load<std::uint32_t>(header + kOverflowPagesAt);
    // Only the first page of a run has a header, so two pages of 4096 bytes hold up to 8176 bytes
    // of data. The test for zero pages stands before the subtraction that needs it.
    if (load<std::uint64_t>(header) != first || (load<std::uint16_t>(header + kFlagsAt) & kKinds) != kOverflow ||
        pages == 0 || first + pages - 1 > lastPage_ || size > std::uint64_t{pages} * psize_ - kPageHeader) {
      throw Damage(at + " is damaged");
    }
    // The first page is claimed above. Claiming the others also proves that they are in the file
    // and limits `size` before the buffer below is allocated.
    for (std::uint64_t page = first + 1; page < first + pages; ++page) claim(page, at.c_str());
    counted.overflowPages += pages;
    if (freeList) {
      std::vector<unsigned char> data(size);
      if (!readAt(first * psize_ + kPageHeader, data.size(), data.data()))
        throw Damage("the file is cut short in " + at);
      checkFreePages(data.data(), size, at);
    }
  }

  // A free-list entry: a count, then that many page numbers, each a used page.
  void checkFreePages(const unsigned char* data, std::uint64_t size, const std::string& at) const {
    // 24 bytes hold a count of 2 and two page numbers: 24 / 8 - 1 = 2. The size is tested first,
    // so that the count is not read from fewer than 8 bytes.
    if (size < 8 || load<std::uint64_t>(data) != size / 8 - 1 || size % 8 != 0) {
      throw Damage(at + " has a free-page list out of shape");
    }
    for (std::uint64_t i = 1; i < size / 8; ++i) {
      const auto page = load<std::uint64_t>(data + 8 * i);
      if (page < 2 || page > lastPage_) throw Damage(at + " lists free page " + std::to_string(page) + ", never used");
    }
  }

  const int fd_;
  const std::string path_;
  std::uint32_t psize_ = 0;
  std::uint64_t filePages_ = 0;
  std::uint64_t lastPage_ = 0;
  std::vector<bool> visited_;
  // One buffer for all levels of the recursion.
  std::vector<unsigned char> page_;
};

// Closes a descriptor when it goes out of scope.
class Descriptor {
 public:
  // Takes over the descriptor; a negative one, from a failed open, is accepted and not closed.
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const noexcept { return fd_; }

 private:
  int fd_;
};

}  // namespace

// Returns what is wrong with the file, or an empty string when nothing was found. A file that
// cannot be opened or read throws instead, and the store's constructor then gives up rather than
// setting the file aside.
std::string lmdbFileDamage(const std::string& dataFile, std::uint64_t mapBytes) {
  const Descriptor file(::open(dataFile.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    // No file yet is no damage: the store simply starts new.
    if (errno == ENOENT) return "";
    throw std::system_error(errno, std::generic_category(), "cannot open " + dataFile);
  }
  struct stat status {};
  if (::fstat(file.get(), &status) != 0)
    throw std::system_error(errno, std::generic_category(), "cannot stat " + dataFile);
  try {
    FileCheck(file.get(), dataFile).run(static_cast<std::uint64_t>(status.st_size), mapBytes);
  } catch (const Damage& damage) {
    return damage.what();
  }
  return "";
}

}  // namespace orvell::msg_svc::amqp::detail

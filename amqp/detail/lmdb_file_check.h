// A check of an LMDB data file (data.mdb) read with plain file reads, before LMDB maps it.
// LMDB trusts its file: a file cut short makes it touch mapped pages past the end of the
// file (SIGBUS), and a damaged page can send it through offsets outside the map (SIGSEGV),
// so the handled-keys store (handled_key_store.h) checks the file first and sets a damaged
// one aside instead of handing it to LMDB.
//
// What it checks: both meta pages (magic, format version, page size, the same page size in
// both); the newer meta page's last used page; and every page reachable from the newer meta page's two trees (the
// free-page list and the main database): its page number, its kind, its bounds, each node inside the page, each child
// page and overflow run inside the used pages and visited once, all leaves at the tree's depth, the counts of branch,
// leaf and overflow pages and of entries equal to the meta page's, and every page number on the free list a used one.
// That is every structure LMDB follows to read or write this store.
//
// What it cannot see: bytes changed inside a key or a value (LMDB keeps no checksums; the
// store then reads back another key), and a file changed after the check (by another
// program, or by the disk).
//
// Format: LMDB 0.9 data version 1, 64-bit page numbers, the byte order of this machine (what
// liblmdb writes on a 64-bit Linux host).
#pragma once

#include <cstdint>
#include <string>

namespace orvell::msg_svc::amqp::detail {

// The damage found in the data file at `dataFile` in a sentence, or "" when it is sound.
// A file that does not exist is sound (LMDB starts a new one); one of zero length is not
// (LMDB writes its two meta pages as it creates the file, so something has cut it).
// `mapBytes` is the map size the file will be opened with: a last used page past it and
// past the file's end is damage (LMDB would map and grow the file to it). A file may end
// a little before its last used page (pages freed in the commit that made them are never
// written), so only a page in use past the file's end counts as cut short.
// Throws std::runtime_error (naming the file) when it exists but cannot be read.
std::string lmdbFileDamage(const std::string& dataFile, std::uint64_t mapBytes);

}  // namespace orvell::msg_svc::amqp::detail

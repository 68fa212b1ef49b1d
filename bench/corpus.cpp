#include "corpus.h"

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace orvell_bench {

std::string corpus_path(const std::string& name) { return std::string(ORVELL_BENCH_DATA_DIR) + "/" + name + ".json"; }

const std::string& corpus(const std::string& name) {
  static std::mutex mutex;
  static std::map<std::string, std::string> cache;
  std::lock_guard lock(mutex);
  auto found = cache.find(name);
  if (found != cache.end()) return found->second;
  std::ifstream in(corpus_path(name), std::ios::binary);
  std::ostringstream bytes;
  if (in) bytes << in.rdbuf();
  std::string text = bytes.str();
  // parse_document takes nothing after the closing brace, and canada.json ends with a
  // line feed: every library gets the same bytes without it.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return cache.emplace(name, std::move(text)).first->second;
}

}  // namespace orvell_bench

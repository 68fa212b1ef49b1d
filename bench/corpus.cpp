#include "corpus.h"

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace orvell_bench {
namespace {

// An order as a service sends it: 277 bytes, nested objects, a short array of strings and
// one of numbers, an escape, integers and fractions.
const char kMessage[] =
    R"({"order":{"id":"ord-20261231-0042","customer":{"id":88121,"name":"Jane \"JJ\" Doe","tier":"gold"},)"
    R"("lines":[{"sku":"A-100","qty":2,"price":19.99},{"sku":"B-7","qty":1,"price":5.5}],)"
    R"("tags":["express","gift"],"position":[-65.613616999999977,43.420273000000009]},"sent":1798675200})";

}  // namespace

std::string corpus_path(const std::string& name) { return std::string(ORVELL_BENCH_DATA_DIR) + "/" + name + ".json"; }

const std::string& corpus(const std::string& name) {
  static std::mutex mutex;
  static std::map<std::string, std::string> cache;
  std::lock_guard lock(mutex);
  auto found = cache.find(name);
  if (found != cache.end()) return found->second;
  if (name == "message") return cache.emplace(name, kMessage).first->second;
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

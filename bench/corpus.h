// The three corpus files, read once per process from ORVELL_BENCH_DATA_DIR.
#pragma once

#include <string>

namespace orvell_bench {

// Names of the corpus files without ".json", in table order.
inline constexpr const char* kCorpusNames[] = {"twitter", "citm_catalog", "canada"};

// The bytes of <data dir>/<name>.json without trailing white space, or an empty string if it cannot be read (the
// benchmark then skips with an error naming the path).
const std::string& corpus(const std::string& name);
std::string corpus_path(const std::string& name);

}  // namespace orvell_bench

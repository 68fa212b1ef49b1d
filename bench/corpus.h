// The documents the parse benchmarks read: the three corpus files, read once per process
// from ORVELL_BENCH_DATA_DIR, and "message", a small document built in (a service's
// typical message, where what a parse costs before and after its first byte shows).
#pragma once

#include <string>

namespace orvell_bench {

// Names of the corpus files without ".json", and the built-in document, in table order.
inline constexpr const char* kCorpusNames[] = {"twitter", "citm_catalog", "canada", "message"};

// The bytes of <data dir>/<name>.json without trailing white space (the built-in text for
// "message"), or an empty string if it cannot be read (the benchmark then skips with an
// error naming the path).
const std::string& corpus(const std::string& name);
std::string corpus_path(const std::string& name);

}  // namespace orvell_bench

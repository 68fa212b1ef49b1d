// What the tests that run a program of the project (the demo, wire_dump, nft) keep of its
// run: its exit code and what it wrote, read back from the files it wrote to.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace program_test {

struct ProgramRun {
  int exitCode = -1;  // -1: it did not start or did not exit by itself
  std::string out;
  std::string err;
};

// The whole text of the file at `path` (empty when there is none).
inline std::string fileText(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace program_test

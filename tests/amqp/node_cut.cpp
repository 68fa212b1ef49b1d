// nftables rules that cut one node off (see node_cut.h).
#include "tests/amqp/node_cut.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/program_run.h"

// Runs the nft program to put a table of drop rules in place for one node and to delete it again.
// A NodeCut loads its table in the constructor and removes it in heal() or, failing that, in the
// destructor. Table names carry the pid of the process that made them, which lets a later NodeCut
// find and delete tables whose process has ended. Tests can ask unavailable() first: it tries the
// same kind of change on an empty table.
extern char** environ;

namespace orvell::msg_svc::amqp::testing {
namespace {

constexpr const char* kPrefix = "orvell_cut_";

struct Run {
  // Stays -1 when nft was not started or not waited for; otherwise the raw waitpid status.
  int status = -1;
  std::string output;
};

// nft with these arguments (no shell), its output and errors together.
Run nft(const std::vector<std::string>& arguments) {
  char outName[] = "/tmp/orvell-nft.XXXXXX";
  const int out = ::mkstemp(outName);
  Run run;
  if (out < 0) {
    run.output = "no temporary file";
    return run;
  }
  std::vector<std::string> all{"nft"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // These pointers reach into the strings of `all`, so `all` must not change until the spawn is
  // done.
  for (std::string& argument : all) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_adddup2(&files, out, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&files, out, STDERR_FILENO);
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, "nft", &files, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  ::close(out);
  if (spawned != 0) {
    run.output = "cannot run nft";
  } else if (::waitpid(pid, &run.status, 0) != pid) {
    run.status = -1;
  }
  // Read only after waitpid, when nft has written everything.
  run.output += program_test::fileText(outName);
  std::remove(outName);
  return run;
}

bool succeeded(const Run& run) { return run.status != -1 && WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0; }

// Removes the tables of test processes that are gone (a test killed before it healed).
void removeLeftTables() {
  const Run listing = nft({"list", "tables"});
  std::istringstream lines(listing.output);
  std::string family, name, word;
  while (lines >> word >> family >> name) {
    if (word != "table" || name.rfind(kPrefix, 0) != 0) continue;
    // For "orvell_cut_1234_0" atol starts after the prefix and stops at the underscore, giving
    // 1234.
    const long pid = std::atol(name.c_str() + std::char_traits<char>::length(kPrefix));
    // Signal 0 only probes. Just ESRCH proves the process gone; this process's own tables and
    // those of tests running in parallel stay.
    if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) nft({"delete", "table", family, name});
  }
}

std::string newTableName() {
  // Keeps names distinct within one process: pid 1234 gets orvell_cut_1234_0, then
  // orvell_cut_1234_1.
  static std::atomic<int> count{0};
  return kPrefix + std::to_string(::getpid()) + "_" + std::to_string(count++);
}

}  // namespace

std::string NodeCut::unavailable() {
  if (::geteuid() != 0)
    return "cutting a node off needs root (nftables rules); this test runs as uid " + std::to_string(::geteuid());
  const std::string probe = newTableName();
  const Run made = nft({"add", "table", "inet", probe});
  if (!succeeded(made))
    return "nft cannot add a table of the test's own (is nftables installed? scripts/install-deps.sh): " + made.output;
  nft({"delete", "table", "inet", probe});
  return "";
}

NodeCut::NodeCut(const Node& node) : table_(newTableName()) {
  removeLeftTables();
  const std::string ports = "{ " + std::to_string(node.distributionPort) + ", " + std::to_string(node.amqpPort) + " }";
  char rulesName[] = "/tmp/orvell-nft-rules.XXXXXX";
  const int fd = ::mkstemp(rulesName);
  if (fd < 0) throw std::runtime_error("NodeCut: no temporary file for the rules");
  ::close(fd);
  {
    std::ofstream rules(rulesName);
    // Packets are dropped, not rejected, so peers see silence instead of a reset. The rules match
    // traffic to the node's ports, from them, and whatever carries its mark.
    rules << "table inet " << table_ << " {\n"
          << "  chain output {\n"
          << "    type filter hook output priority 0; policy accept;\n"
          << "    ip daddr 127.0.0.1 tcp dport " << ports << " drop\n"
          << "    ip saddr 127.0.0.1 tcp sport " << ports << " drop\n"
          << "    ip daddr 127.0.0.1 meta mark " << node.mark << " drop\n"
          << "  }\n"
          << "}\n";
  }
  const Run added = nft({"-f", rulesName});
  std::remove(rulesName);
  if (!succeeded(added)) throw std::runtime_error("NodeCut: nft refused the rules: " + added.output);
  // Set last: heal() deletes only a table that was loaded.
  cut_ = true;
}

NodeCut::~NodeCut() { heal(); }

bool NodeCut::heal() {
  if (!cut_) return true;
  // Cleared first, so the destructor does not delete again after an explicit heal().
  cut_ = false;
  return succeeded(nft({"delete", "table", "inet", table_}));
}

}  // namespace orvell::msg_svc::amqp::testing

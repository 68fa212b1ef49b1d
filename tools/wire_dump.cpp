// orvell_wire_dump: prints an encoded wire message (one body, as a carrier moved it) as
// readable text, one line per frame, in the layout the session demo prints.
//
//   orvell_wire_dump [FILE]     (no FILE or "-": read standard input)
//   orvell_wire_dump --carrier-file FILE --queue NAME [--requeue all|IDS] ...
//
// A body that does not decode prints its category and text on stderr and exits 1; a file
// that cannot be read exits 2. With flags it reads a queue through the AMQP carrier
// instead (queue_dump.h; only when built with the carrier).
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#ifdef ORVELL_WIRE_DUMP_BROKER
#include "tools/queue_dump.h"
#endif
#include "wire/frame_text.h"
#include "wire/wire_codec.h"

namespace {

namespace wire = orvell::msg_svc::wire;

// Reads to the end, but no more than one byte past the decoder's body limit: a longer
// input cannot decode anyway, and /dev/zero must not fill the memory.
bool readAll(std::istream& in, std::string& out) {
  const std::size_t cap = wire::DecodeLimits{}.maxMessageBytes + 1;
  char chunk[1 << 16];
  while (out.size() < cap) {
    in.read(chunk, static_cast<std::streamsize>(std::min(sizeof chunk, cap - out.size())));
    out.append(chunk, static_cast<std::size_t>(in.gcount()));
    if (!in) break;
  }
  return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]).rfind("--", 0) == 0) {
#ifdef ORVELL_WIRE_DUMP_BROKER
    return orvell::msg_svc::tools::dumpQueue(argc, argv);
#else
    std::cerr << "orvell_wire_dump: " << argv[1] << ": built without the AMQP carrier, only FILE is read\n";
    return 2;
#endif
  }
  if (argc > 2) {
    std::cerr << "usage: orvell_wire_dump [FILE]\n"
                 "       orvell_wire_dump (--carrier URL | --carrier-file FILE) --queue NAME [--requeue all|IDS]\n";
    return 2;
  }
  const std::string path = argc == 2 ? argv[1] : "-";
  std::string body;
  bool read = false;
  if (path == "-") {
    read = readAll(std::cin, body);
  } else {
    std::ifstream file(path, std::ios::binary);
    read = file.is_open() && readAll(file, body);
  }
  if (!read) {
    std::cerr << "orvell_wire_dump: cannot read " << path << '\n';
    return 2;
  }
  try {
    const auto wireMessage = wire::decode(body);
    for (const auto& frame : wireMessage->frames) std::cout << wire::describe(*frame) << '\n';
  } catch (const wire::stream::TransportException& error) {
    std::cerr << error.category() << ": " << error.what() << '\n';
    return 1;
  }
  return std::cout.flush() ? 0 : 2;
}

// orvell_wire_dump's broker mode: reads a queue (a dead-letter queue, typically) through
// the AMQP carrier, prints each message as the file mode does, and puts each one back
// (the chosen ones to their original queue, the others to the queue they came from), so
// that reading loses nothing. Built only with the AMQP carrier.
#pragma once

namespace orvell::msg_svc::tools {

/// Runs the broker mode on the tool's arguments (flags only; argv[0] is the program).
/// Returns the exit code: 0 done, 1 a message that could not be put back (left
/// unacknowledged, so the broker keeps it), 2 a bad flag or a broker it cannot use.
int dumpQueue(int argc, char** argv);

}  // namespace orvell::msg_svc::tools

// The session demo's summary: what one side sent, received, lost and duplicated, and what
// its carrier reported, grouped by what became of the message concerned. Only lost or
// duplicated work fails a run; a connection that was lost and rebuilt with nothing lost
// is shown, not counted against it.
#pragma once

#include <exception>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "examples/demo_carrier.h"

namespace demo {

// Why the carrier could not be made, in the demo's words: the cause (malformed URL,
// broker unreachable, login refused, no virtual host) with what to check, then the
// carrier's own text (which masks the password).
std::string connectFailureText(const std::exception& error);

// The carrier's reports of one side in the groups the summary shows.
struct ReportGroups {
  // Dropped on the writer's side, never published (full write queue, no destination, no
  // root frame, terminated, frame outside a message).
  unsigned long dropped = 0;
  // Published and taken by no queue (unroutable).
  unsigned long refused = 0;
  // Published and not confirmed (connection lost, nacked, channel closed): may still
  // have been stored.
  unsigned long unconfirmed = 0;
  // Published again by the carrier for want of a confirm (resent): not lost.
  unsigned long resent = 0;
  // Everything else (undecodable bodies, serializer failures, ...).
  unsigned long other = 0;
  // Lines "category: count", for every category seen.
  std::vector<std::string> lines;
};

ReportGroups groupReports(const CarrierTally& tally);

// Writes the report lines of one side ("carrier reports ..." and the recovery line).
void printReports(std::ostream& out, const CarrierTally& tally, const ReportGroups& groups);

}  // namespace demo

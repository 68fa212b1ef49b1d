// One readable line per frame: index, type, stream id, message id, then what the frame
// carries (start tag, end count and name, payload tag and text). The session demo prints a
// wire message with it and orvell_wire_dump prints a captured body with it, so both look
// the same. Control bytes in tags and texts are shown as \xNN, so a binary payload or a
// hostile peer cannot drive the terminal.
#pragma once

#include <string>

#include "interfaces/carrier/frames.h"
#include "wire/export.h"

namespace orvell::msg_svc::wire {

namespace framing = orvell::zentari::carrier::framing;

ORVELL_WIRE_API std::string describe(const framing::Frame& frame);

}  // namespace orvell::msg_svc::wire

// Text form of a message identifier (exchange::IDType), as carried in the "id" member of
// a routing document: the two numbers in hexadecimal with a "0x" prefix, one space between
// them, e.g. "0x1f 0x2a". Zero is written as "0"; a negative number as its 64-bit
// two's-complement pattern. Both directions are locale-independent and keep no state.
#pragma once

#include <string>

#include "interfaces/exchange/id_type.h"
#include "serialization/export.h"

namespace orvell::msg_svc::serialization {

/// Writes the text form of id. Never depends on the process's global locale.
ORVELL_SERIALIZATION_API std::string toJSON(const exchange::IDType& id);

/// Reads an identifier text. Accepts what toJSON writes and more: white space before each
/// number (any amount, of any of the six ASCII white-space bytes), an optional '+' or '-',
/// an optional "0x"/"0X", and hexadecimal digits of either case. Never throws for malformed
/// text; it always gives a deterministic identifier:
///  - a number is read up to the first byte that is not a hexadecimal digit, and whatever
///    follows the second number is ignored;
///  - an unsigned number of up to 64 bits above the signed range is taken as its
///    two's-complement pattern, so every text toJSON writes reads back unchanged;
///  - a number with no digits reads as 0, and so does every number after it (so the text
///    "0x5" reads as (5, 0), and "zz 0x2a" as (0, 0));
///  - a number beyond 64 bits, or a negative one below the signed minimum, reads as the
///    signed maximum or minimum, and every number after it as 0.
ORVELL_SERIALIZATION_API exchange::IDType toID(const std::string& text);

}  // namespace orvell::msg_svc::serialization

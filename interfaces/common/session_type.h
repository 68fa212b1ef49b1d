// STAND-IN for the carrier common library's session side enumeration.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "interfaces/standins_export.h"

namespace orvell::zentari::common::session {

/// The side of a session a stream serves: a client's stream writes requests and
/// translates its aliases, a server's stream answers them.
///
/// Stand-in: this is the interface a deployment's real carrier common library provides.
enum class SessionType : std::int32_t {
  Client = 0,  ///< the side that sends requests
  Server = 1,  ///< the side that answers them
};

/// Writes "Client" or "Server" (an unknown value prints as its number).
ORVELL_STANDINS_API std::ostream& operator<<(std::ostream& os, SessionType type);

}  // namespace orvell::zentari::common::session

// STAND-IN for the carrier common library's session side enumeration.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "interfaces/standins_export.h"

namespace orvell::zentari::common::session {

enum class SessionType : std::int32_t { Client = 0, Server = 1 };

// "Client" or "Server" (an unknown value prints as its number).
ORVELL_STANDINS_API std::ostream& operator<<(std::ostream& os, SessionType type);

}  // namespace orvell::zentari::common::session

// The version the library reports: the generated header's string, compiled in here.
#include "serialization/version.h"

namespace orvell::msg_svc::serialization {

const char* libraryVersion() noexcept { return ORVELL_VERSION_STRING; }

}  // namespace orvell::msg_svc::serialization

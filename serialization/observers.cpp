// The observer interfaces' destructors, so that their virtual tables live in the library.
#include "serialization/observers.h"

namespace orvell::msg_svc::serialization {

StreamObserver::~StreamObserver() = default;
RequestObserver::~RequestObserver() = default;

}  // namespace orvell::msg_svc::serialization

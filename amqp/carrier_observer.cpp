// The observer interface's destructor, so that its virtual table lives in the library.
#include "amqp/carrier_observer.h"

namespace orvell::msg_svc::amqp {

CarrierObserver::~CarrierObserver() = default;

}  // namespace orvell::msg_svc::amqp

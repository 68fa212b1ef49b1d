// STAND-IN for the export macro of the service's outside libraries (carrier, common,
// exchange, log, diag, JSON compiled half). Everything under interfaces/ stands in for
// another team's library; a deployment links the real ones instead.
#pragma once

#define ORVELL_STANDINS_API __attribute__((visibility("default")))

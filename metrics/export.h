// Symbol visibility of the metrics library: only what is marked ORVELL_METRICS_API is
// exported from liborvell_metrics.so, everything else is built hidden.
#pragma once

#define ORVELL_METRICS_API __attribute__((visibility("default")))

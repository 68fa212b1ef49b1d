// Symbol visibility of the AMQP carrier library: only what is marked ORVELL_AMQP_API is
// exported from liborvell_amqp.so, everything else is built hidden.
#pragma once

#define ORVELL_AMQP_API __attribute__((visibility("default")))
#define ORVELL_AMQP_LOCAL __attribute__((visibility("hidden")))

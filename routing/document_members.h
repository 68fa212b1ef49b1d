// The member names of the routing document, the JSON object a routing frame carries. The
// routing serializer writes and decodes the document; the AMQP carrier, a layer below it,
// reads the destination members of the same text to decide where to publish. Both take the
// names from here so that the two sides cannot drift apart. Header only and internal: it
// is not installed, and neither library exports anything of it.
#pragma once

#include <cstddef>

namespace orvell::msg_svc::routing::member {

// Arrays rather than string views: a member name is compared with std::string_view,
// looked up in the document's map and used as a map key, and an array converts to all.
inline constexpr char id[] = "id";
inline constexpr char dstExchange[] = "dstExchange";
inline constexpr char dstQueue[] = "dstQueue";
inline constexpr char srcExchange[] = "srcExchange";
inline constexpr char srcQueue[] = "srcQueue";
inline constexpr char requestReply[] = "requestReply";

// The length of a name, for a switch over a name's length.
template <std::size_t N>
constexpr std::size_t length(const char (&)[N]) noexcept {
  return N - 1;
}

}  // namespace orvell::msg_svc::routing::member

// Rules the fuzz targets share about what the reader does on purpose: the typed integer
// array members and the text form's treatment of non-finite numbers.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "json/value.h"

namespace orvell::fuzz {

inline bool isIntegerTypeName(const std::string& name) {
  return name == "int8" || name == "int16" || name == "int32" || name == "int64" || name == "uint8" ||
         name == "uint16" || name == "uint32" || name == "uint64";
}

inline bool isSignedTypeName(const std::string& name) { return name[0] == 'i'; }

// Printable form of arbitrary bytes for failure messages.
inline std::string quoted(const std::string& bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out + "\"";
}

// The value that reading serialize(v) gives back, for a v the reader produced:
// - a non-finite double (a number text too large for a double) is written as null;
// - a typed "zqdata" array is written as plain integers, which read back under the
//   object's surviving "zqtype" member: as that name's kind, saturated, when it is one
//   of the integer type names, else as doubles. The two can differ from the original
//   when a duplicate "zqtype" member (dropped from the object) set the kind.
inline json::Value expectedAfterRoundTrip(const json::Value& v) {
  switch (v.which()) {
    case 3: return std::isfinite(v.get<double>()) ? v : json::Value(json::Null());
    case 5: {
      json::Array out;
      for (const auto& element : v.get<json::Array>()) out.push_back(expectedAfterRoundTrip(element));
      return json::Value(std::move(out));
    }
    case 6: {
      json::Object out;
      for (const auto& [key, member] : v.get<json::Object>()) out.emplace(key, expectedAfterRoundTrip(member));
      auto data = out.find("zqdata");
      if (data == out.end() || !data->second.is<json::Array>()) return json::Value(std::move(out));
      std::string kind;
      auto type = out.find("zqtype");
      if (type != out.end() && type->second.is<std::string>() && isIntegerTypeName(type->second.get<std::string>()))
        kind = type->second.get<std::string>();
      for (auto& element : data->second.get<json::Array>()) {
        const bool isLong = element.is<long>();
        const bool isUnsigned = element.is<unsigned long>();
        if (!isLong && !isUnsigned) continue;
        if (kind.empty()) {
          element = isLong ? json::Value(static_cast<double>(element.get<long>()))
                           : json::Value(static_cast<double>(element.get<unsigned long>()));
        } else if (isSignedTypeName(kind) && isUnsigned) {
          const unsigned long u = element.get<unsigned long>();
          element = json::Value(u > static_cast<unsigned long>(std::numeric_limits<long>::max())
                                    ? std::numeric_limits<long>::max()
                                    : static_cast<long>(u));
        } else if (!isSignedTypeName(kind) && isLong) {
          const long s = element.get<long>();
          element = json::Value(s < 0 ? 0UL : static_cast<unsigned long>(s));
        }
      }
      return json::Value(std::move(out));
    }
    default: return v;
  }
}

}  // namespace orvell::fuzz

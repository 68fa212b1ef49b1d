// Helpers of the JSON tests: a text form of a Value that shows every alternative (unlike
// serialize, which writes 1.0, 1L and 1UL alike), and cursor/offset plumbing.
#pragma once

#include <charconv>
#include <string>

#include "json/parser.h"
#include "json/value.h"

namespace orvell::json::test {

// Undefined "U", Null "null", bool "true"/"false", double "d1.5", float "f1.5",
// long "i-2", unsigned long "u7", strings as serialize writes them, arrays and objects
// with ',' and ':' and no spaces.
inline void dumpTo(std::string& out, const Value& value) {
  char buffer[64];
  switch (value.which()) {
    case 0: out += "U"; break;
    case 1: out += "null"; break;
    case 2: out += value.get<bool>() ? "true" : "false"; break;
    case 3:
      out += 'd';
      out.append(buffer, std::to_chars(buffer, buffer + 64, value.get<double>()).ptr);
      break;
    case 4: out += serialize(value); break;
    case 5: {
      out += '[';
      bool first = true;
      for (const Value& element : value.get<Array>()) {
        if (!first) out += ',';
        first = false;
        dumpTo(out, element);
      }
      out += ']';
      break;
    }
    case 6: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.get<Object>()) {
        if (!first) out += ',';
        first = false;
        out += serialize(Value(key));
        out += ':';
        dumpTo(out, member);
      }
      out += '}';
      break;
    }
    case 7:
      out += 'f';
      out.append(buffer, std::to_chars(buffer, buffer + 64, value.get<float>()).ptr);
      break;
    case 8:
      out += 'i';
      out.append(buffer, std::to_chars(buffer, buffer + 64, value.get<long>()).ptr);
      break;
    case 9:
      out += 'u';
      out.append(buffer, std::to_chars(buffer, buffer + 64, value.get<unsigned long>()).ptr);
      break;
  }
}

inline std::string dump(const Value& value) {
  std::string out;
  dumpTo(out, value);
  return out;
}

inline std::string dump(const Object& object) { return dump(Value(object)); }

}  // namespace orvell::json::test

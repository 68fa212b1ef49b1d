// STAND-IN for the carrier common library's serializer base class. Every serializer in a
// Registry derives from it; the serialization layer casts entries to the kind it needs.
#pragma once

#include <string>
#include <typeindex>
#include <typeinfo>

#include "interfaces/common/serialization_context.h"
#include "interfaces/standins_export.h"

namespace orvell::zentari::common::serialization {

class ORVELL_STANDINS_API SerializerBase {
 public:
  SerializerBase(const std::string& tag, const std::type_info& type, const SerializationContext& context)
      : tag_(tag), type_(type), context_(context) {}
  virtual ~SerializerBase();
  SerializerBase(const SerializerBase&) = delete;
  SerializerBase& operator=(const SerializerBase&) = delete;

  const std::string& tag() const noexcept { return tag_; }
  std::type_index type() const noexcept { return type_; }
  const SerializationContext& context() const noexcept { return context_; }

 private:
  std::string tag_;
  std::type_index type_;
  SerializationContext context_;
};

}  // namespace orvell::zentari::common::serialization

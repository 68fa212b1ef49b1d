// STAND-IN for the carrier common library's serializer base class. Every serializer in a
// Registry derives from it; the serialization layer casts entries to the kind it needs.
#pragma once

#include <string>
#include <typeindex>
#include <typeinfo>

#include "interfaces/common/serialization_context.h"
#include "interfaces/standins_export.h"

namespace orvell::zentari::common::serialization {

/// The base of every serializer a Registry holds: the serializer's tag and the type it
/// serializes, the two keys it is registered under. A message serializer also derives
/// from orvell::msg_svc::serialization::SerializerAPI, which the stream finds with
/// dynamic_cast (see the page \ref writing_a_serializer).
///
/// Stand-in: this is the interface a deployment's real carrier common library provides.
///
/// Immutable once made, so one instance serves every stream and thread at once.
class ORVELL_STANDINS_API SerializerBase {
 public:
  /// A serializer registered under `tag` (the text the root frame of its messages carries,
  /// unique in a registry) and `type` (the exact dynamic type of the messages it writes).
  /// `context` is kept as given; the serialization layer passes its own context to
  /// serialize and deserialize instead.
  SerializerBase(const std::string& tag, const std::type_info& type, const SerializationContext& context)
      : tag_(tag), type_(type), context_(context) {}
  /// Serializers are held and destroyed through this base.
  virtual ~SerializerBase();
  ///@{
  /// Not copyable: a registry shares one instance.
  SerializerBase(const SerializerBase&) = delete;
  SerializerBase& operator=(const SerializerBase&) = delete;
  ///@}

  /// The tag given at construction.
  const std::string& tag() const noexcept { return tag_; }
  /// The type given at construction.
  std::type_index type() const noexcept { return type_; }
  /// The context given at construction.
  const SerializationContext& context() const noexcept { return context_; }

 private:
  std::string tag_;
  std::type_index type_;
  SerializationContext context_;
};

}  // namespace orvell::zentari::common::serialization

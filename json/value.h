// The JSON value model: orvell::json::Value, a Boost variant over ten
// alternatives whose order is the discriminator (which()) and part of the contract with
// the JSON library's compiled half (serialize takes a const Value&):
//
//   0 Undefined  1 Null  2 bool  3 double  4 std::string  5 Array  6 Object
//   7 float  8 long (signed 64-bit)  9 unsigned long (unsigned 64-bit)
//
// Array and Object are plain std::vector<Value> and std::map<std::string, Value>, each
// held behind a Boost recursive wrapper (an owning pointer), so sizeof(Value) is the
// 32-bit discriminator plus one std::string whatever it holds.
//
// Copy, move, assignment and destruction are Boost.Variant's:
// - copies are deep; same-alternative assignment assigns in place;
// - moving an Array or Object allocates a new holder and moves the container into it,
//   so the source keeps alternative 5 or 6 with an empty container;
// - same-alternative move assignment of an Array or Object exchanges the holders;
// - an assignment that changes the target to an Array or Object destroys the target's
//   content first; if allocating or copying then fails, the target holds bool (the
//   first alternative that is nothrow default-constructible: Undefined and Null are
//   deliberately not) and the exception propagates.
//
// Header-only on purpose: the compiled half (interfaces/json/) includes it and must not
// depend on anything in json/*.cpp. No synchronisation: one Value must not be modified
// while another thread reads it.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/variant/get.hpp>
#include <boost/variant/recursive_wrapper.hpp>
#include <boost/variant/variant.hpp>

#include "interfaces/json/json_support.h"

namespace orvell::json {

// The user-provided (potentially throwing) default constructors keep Boost.Variant from
// choosing these tags as the fallback alternative of a failed assignment (bool is the one callers rely on).
/// Alternative 0: no value at all (a default-constructed Value).
struct Undefined {
  Undefined() {}  // NOLINT(modernize-use-equals-default): see above
  /// Every Undefined equals every other.
  friend bool operator==(Undefined, Undefined) noexcept { return true; }
};
/// Alternative 1: the JSON null.
struct Null {
  Null() {}  // NOLINT(modernize-use-equals-default): see above
  /// Every Null equals every other.
  friend bool operator==(Null, Null) noexcept { return true; }
};

/// One JSON value: a Boost variant over the ten alternatives listed in json/value.h,
/// whose order is its discriminator (which()). Read it with is<T>() and the strict
/// get<T>(). Not synchronised: one Value must not be modified while another thread
/// reads it.
class Value {
 public:
  /// The variant behind the Value, in discriminator order.
  using Variant = boost::variant<Undefined, Null, bool, double, std::string, boost::recursive_wrapper<Array>,
                                 boost::recursive_wrapper<Object>, float, long, unsigned long>;

  /// The discriminator of T (0 to 9); only the ten alternatives compile.
  template <typename T>
  static constexpr int index_of = std::is_same_v<T, Undefined>       ? 0
                                  : std::is_same_v<T, Null>          ? 1
                                  : std::is_same_v<T, bool>          ? 2
                                  : std::is_same_v<T, double>        ? 3
                                  : std::is_same_v<T, std::string>   ? 4
                                  : std::is_same_v<T, Array>         ? 5
                                  : std::is_same_v<T, Object>        ? 6
                                  : std::is_same_v<T, float>         ? 7
                                  : std::is_same_v<T, long>          ? 8
                                  : std::is_same_v<T, unsigned long> ? 9
                                                                     : -1;

  Value() = default;  ///< Undefined
  ///@{
  /// A Value holding the argument, as the alternative of its own type (implicit on
  /// purpose: documents are built from plain C++ values).
  Value(Undefined) {}
  Value(Null v) : variant_(v) {}
  Value(bool v) : variant_(v) {}
  Value(double v) : variant_(v) {}
  Value(float v) : variant_(v) {}
  Value(long v) : variant_(v) {}
  Value(unsigned long v) : variant_(v) {}
  Value(const std::string& v) : variant_(v) {}
  Value(std::string&& v) noexcept : variant_(std::move(v)) {}
  ///@}
  /// A string; without this a string literal would convert to bool.
  Value(const char* v) : variant_(std::string(v)) {}
  ///@{
  /// One holder allocation; the container is copied or moved into it.
  Value(const Array& v) : variant_(v) {}
  Value(Array&& v) : variant_(std::move(v)) {}
  Value(const Object& v) : variant_(v) {}
  Value(Object&& v) : variant_(std::move(v)) {}
  ///@}

  ///@{
  /// Boost.Variant's copy and move, with the guarantees listed in json/value.h: copies
  /// are deep; a moved-from Array or Object keeps its alternative, empty.
  Value(const Value&) = default;
  Value(Value&&) = default;
  Value& operator=(const Value&) = default;
  Value& operator=(Value&&) = default;
  ///@}
  ~Value() = default;

  /// The discriminator of the held alternative (0 to 9).
  int which() const noexcept { return variant_.which(); }

  /// True when the Value holds exactly the alternative T.
  template <typename T>
  bool is() const noexcept {
    static_assert(index_of<T> >= 0, "not an alternative of orvell::json::Value");
    return variant_.which() == index_of<T>;
  }

  /// Strict typed extraction: the held T when the Value holds exactly that
  /// alternative, else std::runtime_error "invalid conversion: <held> to <T>" (names from
  /// traits<T>::name). No alternative is converted into another. Scalars come by value,
  /// strings, arrays and objects by const reference.
  template <typename T>
  std::conditional_t<std::is_scalar_v<T>, T, const T&> get() const {
    static_assert(index_of<T> >= 0, "not an alternative of orvell::json::Value");
    if (variant_.which() != index_of<T>) throwInvalidConversion(traits<T>::name);
    return *boost::relaxed_get<T>(&variant_);
  }
  /// The same check, with mutable access to the held content.
  template <typename T>
  T& get() {
    static_assert(index_of<T> >= 0, "not an alternative of orvell::json::Value");
    if (variant_.which() != index_of<T>) throwInvalidConversion(traits<T>::name);
    return *boost::relaxed_get<T>(&variant_);
  }

  /// The variant itself, for visitors (the compiled half's serialize walks it).
  const Variant& variant() const noexcept { return variant_; }

  /// Same alternative and equal content (doubles compare as doubles, so NaN != NaN).
  friend bool operator==(const Value& a, const Value& b) { return a.variant_ == b.variant_; }

  /// The name of the held alternative (traits<H>::name).
  const char* type_name() const noexcept {
    switch (variant_.which()) {
      case 0: return traits<Undefined>::name;
      case 1: return traits<Null>::name;
      case 2: return traits<bool>::name;
      case 3: return traits<double>::name;
      case 4: return traits<std::string>::name;
      case 5: return traits<Array>::name;
      case 6: return traits<Object>::name;
      case 7: return traits<float>::name;
      case 8: return traits<long>::name;
      default: return traits<unsigned long>::name;
    }
  }

 private:
  [[noreturn]] void throwInvalidConversion(const char* to) const {
    std::string message("invalid conversion: ");
    message += type_name();
    message += " to ";
    message += to;
    throw std::runtime_error(message);
  }

  Variant variant_;
};

static_assert(sizeof(Value) == sizeof(int) * 2 + sizeof(std::string),
              "a Value is its discriminator plus one std::string");

}  // namespace orvell::json

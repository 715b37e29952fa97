#pragma once
// The system's one general JSON value: tool arguments and outputs, raw provider output items,
// agent-protocol messages — anything kept, compared or sent on without a schema of its own.
//
// Eight cases. Numbers keep their kind: a signed integer, an unsigned one above the signed range,
// or an exact decimal (never a binary floating-point value). Objects keep their members in the
// order they were read or built, so bodies are written back as they came, but two objects with the
// same members are equal whatever their order. Plain values; safe to pass between threads.
#include <compare>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/Utf8.h"

namespace ondrel {

// A base-10 mantissa of up to 38 digits with a base-10 exponent.
class JSONDecimal {
 public:
  JSONDecimal() = default;
  // A JSON number text ("-1.50e3"); nullopt when it is not one.
  static std::optional<JSONDecimal> parse(std::string_view text);
  static JSONDecimal fromInteger(std::int64_t value);

  // The number as JSON text with its decimal digits ("1.5", "-12", "1E+400").
  std::string text() const;
  // The value when it is a whole number within the signed 64-bit range.
  std::optional<std::int64_t> wholeValue() const;
  // Truncated toward zero, when it fits.
  std::optional<std::int64_t> truncatedValue() const;
  double approximateValue() const;

  // Numeric equality: 1.0 equals 1.00.
  bool operator==(const JSONDecimal& other) const;

 private:
  bool negative_ = false;
  std::string digits_ = "0";  // no leading or trailing zeros, "0" for zero
  std::int64_t exponent_ = 0;
};

class JSONValue {
 public:
  using Member = std::pair<std::string, JSONValue>;
  // Members in insertion order; keys are unique.
  class Object {
   public:
    Object() = default;
    Object(std::initializer_list<Member> members);
    const JSONValue* find(std::string_view key) const;
    JSONValue* find(std::string_view key);
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    // Replaces the value of an existing key in place, else appends.
    void set(std::string key, JSONValue value);
    bool erase(std::string_view key);
    // Room for `count` members, so that adding that many moves none.
    void reserve(std::size_t count) { members_.reserve(count); }
    std::size_t size() const { return members_.size(); }
    bool empty() const { return members_.empty(); }
    auto begin() const { return members_.begin(); }
    auto end() const { return members_.end(); }
    // Order-insensitive.
    bool operator==(const Object& other) const;

   private:
    std::vector<Member> members_;
  };
  using Array = std::vector<JSONValue>;
  struct Null {
    bool operator==(const Null&) const = default;
  };

  enum class Kind { object, array, string, integer, unsignedInteger, number, boolean, null };

  JSONValue() : storage_(Null{}) {}
  JSONValue(std::nullptr_t) : storage_(Null{}) {}
  JSONValue(Object object) : storage_(std::move(object)) {}
  JSONValue(Array array) : storage_(std::move(array)) {}
  JSONValue(std::string text) : storage_(std::move(text)) {}
  JSONValue(std::string_view text) : storage_(std::string(text)) {}
  JSONValue(const char* text) : storage_(std::string(text)) {}
  JSONValue(bool value) : storage_(value) {}
  JSONValue(int value) : storage_(static_cast<std::int64_t>(value)) {}
  JSONValue(std::int64_t value) : storage_(value) {}
  JSONValue(std::uint64_t value) : storage_(value) {}
  JSONValue(JSONDecimal value) : storage_(std::move(value)) {}
  // Out of line: copying, moving and destroying the variant is a great deal of template code,
  // which every source that handles a value would otherwise compile and optimise again.
  JSONValue(const JSONValue& other);
  JSONValue(JSONValue&& other) noexcept;
  JSONValue& operator=(const JSONValue& other);
  JSONValue& operator=(JSONValue&& other) noexcept;
  ~JSONValue();

  static JSONValue object(std::initializer_list<Member> members) {
    return JSONValue(Object(members));
  }
  static JSONValue array(std::initializer_list<JSONValue> values) {
    return JSONValue(Array(values));
  }

  Kind kind() const { return static_cast<Kind>(storage_.index()); }
  bool isObject() const { return kind() == Kind::object; }
  bool isArray() const { return kind() == Kind::array; }
  bool isString() const { return kind() == Kind::string; }
  bool isNull() const { return kind() == Kind::null; }
  bool isBool() const { return kind() == Kind::boolean; }
  bool isNumber() const {
    return kind() == Kind::integer || kind() == Kind::unsignedInteger || kind() == Kind::number;
  }

  const Object* asObject() const { return std::get_if<Object>(&storage_); }
  Object* asObject() { return std::get_if<Object>(&storage_); }
  const Array* asArray() const { return std::get_if<Array>(&storage_); }
  Array* asArray() { return std::get_if<Array>(&storage_); }
  const std::string* asString() const { return std::get_if<std::string>(&storage_); }
  std::optional<bool> asBool() const;
  std::optional<std::int64_t> asSignedInteger() const;     // the integer case only
  std::optional<std::uint64_t> asUnsignedInteger() const;  // the unsigned case only
  const JSONDecimal* asDecimal() const { return std::get_if<JSONDecimal>(&storage_); }
  // A number whose value is a whole number that fits in 64 signed bits (any number case).
  std::optional<std::int64_t> integerValue() const;

  // The member `key` when this is an object holding it, else nullptr.
  const JSONValue* member(std::string_view key) const;
  const JSONValue* operator[](std::string_view key) const { return member(key); }

  bool operator==(const JSONValue& other) const;

  // Compact JSON text; members in their stored order, decimals with their digits.
  std::string serialized() const;

 private:
  std::variant<Object, Array, std::string, std::int64_t, std::uint64_t, JSONDecimal, bool, Null>
      storage_;
};

struct JSONParseError {
  std::string message;
  bool operator==(const JSONParseError&) const = default;
};

// Reads one JSON document (standard JSON, nothing before or after but white space).
std::expected<JSONValue, JSONParseError> parseJSON(std::string_view text);
// Reads one document that must be an object.
std::optional<JSONValue::Object> parseJSONObject(std::string_view text);

using platform::decodeUTF8Lossy;
using platform::isValidUTF8;

}  // namespace ondrel

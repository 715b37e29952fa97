/*
 * Carries out the work of the JSON value and its exact decimal: lookup, comparison, writing out
 * and reading in. Reading tries the common-case parser first and, when that declines, runs the
 * library's event parser over the same text, with a builder that keeps a stack of open containers.
 * Decimals are normalised once, in JSONDecimal::parse, and the methods that print, compare and
 * convert them rely on that form. Writing walks a value recursively and appends to one string. A
 * value's kind is its variant index, so the order of Kind must match the order of the storage
 * alternatives.
 */
#include "ai/core/wire/JSONValue.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "ai/core/wire/internal/JSONParsing.h"
#include "notes/NoteSource.h"

namespace ondrel {

namespace {
constexpr std::size_t kMaximumDecimalDigits = 38;

// Appends `text` as a JSON string literal. Valid text (nearly all) is escaped a run of plain bytes
// at a time, as the library escapes it: saves write every string of the chat history, and a
// library dump costs two copies and a byte-by-byte decoder per string. Invalid text goes to the
// library, whose replacement of bad bytes stays the written form.
void appendQuoted(std::string& out, const std::string& text) {
  if (isValidUTF8(text)) return platform::appendJSONString(out, text);
  // The arguments ask for compact output with non-ASCII text left as it is. Without the `replace`
  // handler the library would throw on the bad bytes.
  out += nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
}  // namespace

// --- JSONDecimal ---------------------------------------------------------------------------------

std::optional<JSONDecimal> JSONDecimal::parse(std::string_view text) {
  // Gathers all digits as one whole number and counts the fraction's digits in the exponent. For
  // "-1.50e3" the digits are 150 and the exponent is -2 + 3 = 1; dropping the trailing zero leaves
  // 15 and exponent 2, which is -1500.
  std::size_t i = 0;
  JSONDecimal result;
  if (i < text.size() && text[i] == '-') {
    result.negative_ = true;
    ++i;
  }
  std::string digits;
  std::int64_t exponent = 0;
  bool sawDigit = false;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    digits += text[i++];
    sawDigit = true;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      digits += text[i++];
      --exponent;
      sawDigit = true;
    }
  }
  if (!sawDigit) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negativeExponent = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negativeExponent = text[i++] == '-';
    std::int64_t value = 0;
    bool any = false;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      // Past this bound further digits are read but no longer counted, so the value stays below
      // ten trillion and neither it nor the sums made with it can overflow.
      if (value < 1'000'000'000'000LL) value = value * 10 + (text[i] - '0');
      ++i;
      any = true;
    }
    if (!any) return std::nullopt;
    exponent += negativeExponent ? -value : value;
  }
  if (i != text.size()) return std::nullopt;
  // Normalise: no leading zeros, no trailing zeros, at most 38 digits (rounded half up).
  std::size_t first = digits.find_first_not_of('0');
  // Zero has a single form, without sign or exponent, so "-0", "0.00" and "0e5" all compare equal.
  if (first == std::string::npos) {
    result.digits_ = "0";
    result.exponent_ = 0;
    result.negative_ = false;
    return result;
  }
  digits.erase(0, first);
  if (digits.size() > kMaximumDecimalDigits) {
    // The first dropped digit alone decides the rounding. Each dropped digit raises the exponent
    // by one, which keeps the magnitude.
    bool roundUp = digits[kMaximumDecimalDigits] >= '5';
    exponent += static_cast<std::int64_t>(digits.size() - kMaximumDecimalDigits);
    digits.resize(kMaximumDecimalDigits);
    if (roundUp) {
      std::size_t k = digits.size();
      // Carries leftwards through nines. Only when the first digit was a nine too does a new 1 go
      // in front.
      while (k > 0) {
        --k;
        if (digits[k] == '9') {
          digits[k] = '0';
        } else {
          ++digits[k];
          break;
        }
        if (k == 0) digits.insert(digits.begin(), '1');
      }
      // The carry made a 39th digit, and the last one is now a zero. Dropping it and raising the
      // exponent keeps the value: 39 nines end as 1 with exponent 39.
      if (digits.size() > kMaximumDecimalDigits) {
        digits.resize(kMaximumDecimalDigits);
        ++exponent;
      }
    }
  }
  // A nonzero digit is certain to be found here, as zero has returned above.
  std::size_t last = digits.find_last_not_of('0');
  exponent += static_cast<std::int64_t>(digits.size() - 1 - last);
  digits.resize(last + 1);
  result.digits_ = std::move(digits);
  result.exponent_ = exponent;
  return result;
}

// The result needs no check: the text is an optional minus and at most 19 digits, which always
// parses and is never rounded.
JSONDecimal JSONDecimal::fromInteger(std::int64_t value) { return *parse(std::to_string(value)); }

// Chooses the plainest form that stays short, and parsing the result gives an equal decimal.
// Digits 15 print as "1500" with exponent 2, "1.5" with -1, "0.0015" with -4 and "15E+50" with 50.
std::string JSONDecimal::text() const {
  std::string out = negative_ ? "-" : "";
  auto count = static_cast<std::int64_t>(digits_.size());
  // Written out in full up to 40 digits, the added zeros included.
  if (exponent_ >= 0 && exponent_ + count <= 40) {
    out += digits_;
    out.append(static_cast<std::size_t>(exponent_), '0');
  } else if (exponent_ < 0 && -exponent_ < count) {
    // count + exponent_ is the number of digits before the point, at least one in this branch.
    out += digits_.substr(0, static_cast<std::size_t>(count + exponent_));
    out += '.';
    out += digits_.substr(static_cast<std::size_t>(count + exponent_));
  } else if (exponent_ < 0 && -exponent_ - count <= 20) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent_ - count), '0');
    out += digits_;
  } else {
    out += digits_;
    out += 'E';
    out += exponent_ >= 0 ? "+" : "-";
    out += std::to_string(exponent_ >= 0 ? exponent_ : -exponent_);
  }
  return out;
}

std::optional<std::int64_t> JSONDecimal::wholeValue() const {
  // With no trailing zeros kept, a negative exponent means there is a real fraction; 2.0 is stored
  // as 2 with exponent 0 and passes.
  if (exponent_ < 0) return std::nullopt;
  return truncatedValue();
}

std::optional<std::int64_t> JSONDecimal::truncatedValue() const {
  auto count = static_cast<std::int64_t>(digits_.size());
  // The sum is the number of digits before the point. None means a magnitude below one, which
  // truncates to zero.
  if (count + exponent_ <= 0) return 0;
  // The signed range ends within 19 digits. This also bounds the zeros added below, however large
  // the exponent; from_chars then refuses the 19-digit values that are still too large.
  if (count + exponent_ > 19) return std::nullopt;
  std::string whole = exponent_ >= 0
                          ? digits_ + std::string(static_cast<std::size_t>(exponent_), '0')
                          : digits_.substr(0, static_cast<std::size_t>(count + exponent_));
  if (negative_) whole.insert(whole.begin(), '-');
  std::int64_t value = 0;
  auto [ptr, ec] = std::from_chars(whole.data(), whole.data() + whole.size(), value);
  if (ec != std::errc() || ptr != whole.data() + whole.size()) return std::nullopt;
  return value;
}

// Goes through the text, so the library does the rounding to binary; a magnitude beyond a double's
// range comes back as infinity.
double JSONDecimal::approximateValue() const { return std::strtod(text().c_str(), nullptr); }

bool JSONDecimal::operator==(const JSONDecimal& other) const {
  // Comparing the parts is enough because parse leaves each number one form.
  return negative_ == other.negative_ && digits_ == other.digits_ && exponent_ == other.exponent_;
}

// --- JSONValue ---------------------------------------------------------------------------------

JSONValue::JSONValue(const JSONValue& other) = default;
// Being noexcept lets a growing vector of values or members move them instead of copying whole
// trees.
JSONValue::JSONValue(JSONValue&& other) noexcept = default;
JSONValue& JSONValue::operator=(const JSONValue& other) = default;
JSONValue& JSONValue::operator=(JSONValue&& other) noexcept = default;
JSONValue::~JSONValue() = default;

JSONValue::Object::Object(std::initializer_list<Member> members) {
  // Added through set, so a key listed twice keeps its first place and its last value.
  for (const auto& member : members) set(member.first, member.second);
}

// A linear search in stored order. The pointer lasts only until members are added or erased, as
// either may move them.
const JSONValue* JSONValue::Object::find(std::string_view key) const {
  for (const auto& member : members_) {
    if (member.first == key) return &member.second;
  }
  return nullptr;
}

JSONValue* JSONValue::Object::find(std::string_view key) {
  for (auto& member : members_) {
    if (member.first == key) return &member.second;
  }
  return nullptr;
}

void JSONValue::Object::set(std::string key, JSONValue value) {
  if (JSONValue* existing = find(key)) {
    *existing = std::move(value);
    return;
  }
  members_.emplace_back(std::move(key), std::move(value));
}

bool JSONValue::Object::erase(std::string_view key) {
  auto it = std::find_if(members_.begin(), members_.end(),
                         [&](const Member& member) { return member.first == key; });
  if (it == members_.end()) return false;
  // Later members shift down by one, so the order of the rest is kept.
  members_.erase(it);
  return true;
}

bool JSONValue::Object::operator==(const Object& other) const {
  // With equal sizes and unique keys, finding each of these members in the other object is enough;
  // the other need not be searched in turn.
  if (members_.size() != other.members_.size()) return false;
  for (const auto& [key, value] : members_) {
    const JSONValue* theirs = other.find(key);
    if (!theirs || !(*theirs == value)) return false;
  }
  return true;
}

std::optional<bool> JSONValue::asBool() const {
  if (const bool* value = std::get_if<bool>(&storage_)) return *value;
  return std::nullopt;
}

std::optional<std::int64_t> JSONValue::asSignedInteger() const {
  if (const auto* value = std::get_if<std::int64_t>(&storage_)) return *value;
  return std::nullopt;
}

std::optional<std::uint64_t> JSONValue::asUnsignedInteger() const {
  if (const auto* value = std::get_if<std::uint64_t>(&storage_)) return *value;
  return std::nullopt;
}

std::optional<std::int64_t> JSONValue::integerValue() const {
  switch (kind()) {
    case Kind::integer:
      return std::get<std::int64_t>(storage_);
    case Kind::unsignedInteger: {
      auto value = std::get<std::uint64_t>(storage_);
      // Parsed numbers this small are stored as signed, but a value built from a uint64_t can hold
      // any size, so the range is checked here.
      if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::nullopt;
      }
      return static_cast<std::int64_t>(value);
    }
    case Kind::number:
      // Whole decimals count too: 1e3 gives 1000, while 1.5 gives nullopt.
      return std::get<JSONDecimal>(storage_).wholeValue();
    default:
      return std::nullopt;
  }
}

const JSONValue* JSONValue::member(std::string_view key) const {
  if (const Object* object = asObject()) return object->find(key);
  return nullptr;
}

bool JSONValue::operator==(const JSONValue& other) const {
  // Kinds must match before contents are compared, so the integer 1 and the decimal 1.0 are
  // unequal; integerValue is the way to compare across kinds.
  if (storage_.index() != other.storage_.index()) return false;
  // Strings are compared by canonicallyEqual, not byte for byte. Arrays and objects come back here
  // for their elements, so this holds for nested strings as well, but object keys are matched
  // exactly by find.
  if (const auto* text = asString()) return canonicallyEqual(*text, *other.asString());
  return storage_ == other.storage_;
}

namespace {
// Each accessor is dereferenced unchecked because the switch has just established the kind it
// needs. A new kind needs a case here, or it would write nothing and leave broken JSON.
void serialize(const JSONValue& value, std::string& out) {
  switch (value.kind()) {
    case JSONValue::Kind::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : *value.asObject()) {
        if (!first) out += ',';
        first = false;
        appendQuoted(out, key);
        out += ':';
        serialize(member, out);
      }
      out += '}';
      break;
    }
    case JSONValue::Kind::array: {
      out += '[';
      bool first = true;
      for (const auto& element : *value.asArray()) {
        if (!first) out += ',';
        first = false;
        serialize(element, out);
      }
      out += ']';
      break;
    }
    case JSONValue::Kind::string:
      appendQuoted(out, *value.asString());
      break;
    case JSONValue::Kind::integer:
      out += std::to_string(*value.asSignedInteger());
      break;
    case JSONValue::Kind::unsignedInteger:
      out += std::to_string(*value.asUnsignedInteger());
      break;
    case JSONValue::Kind::number:
      out += value.asDecimal()->text();
      break;
    case JSONValue::Kind::boolean:
      out += *value.asBool() ? "true" : "false";
      break;
    case JSONValue::Kind::null:
      out += "null";
      break;
  }
}

// Builds JSONValues straight from the parser's events, so decimals keep their digits.
class ValueBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return add(JSONValue()); }
  bool boolean(bool value) override { return add(JSONValue(value)); }
  bool number_integer(number_integer_t value) override {
    return add(JSONValue(static_cast<std::int64_t>(value)));
  }
  bool number_unsigned(number_unsigned_t value) override {
    // The library reports non-negative integers as unsigned. Those that fit are stored as signed,
    // so that a parsed 5 equals JSONValue(5).
    if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return add(JSONValue(static_cast<std::int64_t>(value)));
    }
    return add(JSONValue(static_cast<std::uint64_t>(value)));
  }
  // The library's double is ignored and the number's own text is parsed. Integers beyond 64 bits
  // arrive here as well and so become decimals, rounded if they exceed 38 digits.
  bool number_float(number_float_t, const string_t& text) override {
    auto decimal = JSONDecimal::parse(text);
    if (!decimal) return false;
    return add(JSONValue(std::move(*decimal)));
  }
  bool string(string_t& value) override { return add(JSONValue(std::move(value))); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    stack_.push_back({JSONValue(JSONValue::Object()), {}});
    return true;
  }
  bool key(string_t& value) override {
    // Kept in the object's own frame, so it is still there when a nested container closes and is
    // added under it.
    stack_.back().pendingKey = std::move(value);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    stack_.push_back({JSONValue(JSONValue::Array()), {}});
    return true;
  }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    // Returning false stops the parse; parseGeneralJSON hands this message on.
    error_ = ex.what();
    return false;
  }

  std::optional<JSONValue> result;
  std::string error_;

 private:
  // One container still open, with the key its next value belongs to; arrays leave the key empty.
  struct Frame {
    JSONValue container;
    std::string pendingKey;
  };
  // Puts a finished value where it belongs: under the pending key of the innermost object, at the
  // end of the innermost array, or, with nothing open, as the document itself.
  bool add(JSONValue value) {
    if (stack_.empty()) {
      result = std::move(value);
      return true;
    }
    Frame& top = stack_.back();
    if (auto* object = top.container.asObject()) {
      object->set(std::move(top.pendingKey), std::move(value));
    } else {
      top.container.asArray()->push_back(std::move(value));
    }
    return true;
  }
  bool close() {
    // Taken out before the pop, which destroys the frame; add then sees the parent on top. In
    // {"a":[1]} the array goes under "a" and then the object becomes the result.
    JSONValue done = std::move(stack_.back().container);
    stack_.pop_back();
    return add(std::move(done));
  }
  std::vector<Frame> stack_;
};
}  // namespace

std::string JSONValue::serialized() const {
  std::string out;
  serialize(*this, out);
  return out;
}

std::expected<JSONValue, JSONParseError> detail::parseGeneralJSON(std::string_view text) {
  ValueBuilder builder;
  // The final `true` makes the parser refuse anything but white space after the document.
  bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder,
                                      nlohmann::json::input_format_t::json, true);
  if (!ok || !builder.result) {
    // The builder has no message when one of its own handlers stopped the parse, hence the general
    // wording.
    return std::unexpected(
        JSONParseError{builder.error_.empty() ? "The data is not valid JSON." : builder.error_});
  }
  return std::move(*builder.result);
}

// Nearly every text is the common case, read without the library's per-character bookkeeping;
// the library reads the rest, and gives its own errors.
std::expected<JSONValue, JSONParseError> parseJSON(std::string_view text) {
  // The text `null` gives an optional that holds a null value, so it counts as read and does not
  // go on to the library.
  if (auto value = detail::parseCommonJSON(text)) return std::move(*value);
  return detail::parseGeneralJSON(text);
}

std::optional<JSONValue::Object> parseJSONObject(std::string_view text) {
  auto value = parseJSON(text);
  // Malformed text and a document of another kind both give nullopt; the parser's message is
  // dropped.
  if (!value || !value->isObject()) return std::nullopt;
  return std::move(*value->asObject());
}

}  // namespace ondrel

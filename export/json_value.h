// A small strict JSON reader (RFC 8259) for the capture records: the whole text one value,
// UTF-8 checked, nesting bounded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class JsonValue {
  public:
    enum class Kind { Null, Boolean, Number, String, Array, Object };

    Kind kind() const { return kind_; }
    bool isNull() const { return kind_ == Kind::Null; }
    // The value as a whole number in [0, limit], where it is one written without a fraction or
    // exponent.
    std::optional<std::uint64_t> wholeNumber(std::uint64_t limit) const;
    // The string, where it is one.
    const std::string* string() const { return kind_ == Kind::String ? &text_ : nullptr; }
    const std::vector<JsonValue>* array() const { return kind_ == Kind::Array ? &items_ : nullptr; }
    // A member of an object, or null where this is no object or has no such key.
    const JsonValue* member(std::string_view key) const;
    bool boolean() const { return kind_ == Kind::Boolean && flag_; }

    // The value `text` holds, or none, with why in `error`.
    static std::optional<JsonValue> parse(std::string_view text, std::string& error);

  private:
    friend class JsonParser;
    Kind kind_ = Kind::Null;
    bool flag_ = false;
    std::string text_;  // a string's value, a number's literal
    std::vector<JsonValue> items_;
    std::vector<std::pair<std::string, JsonValue>> members_;
};

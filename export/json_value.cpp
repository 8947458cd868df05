/*
 * Turns JSON text into a tree of JsonValue nodes and answers lookups on that tree. A call to parse
 * builds a one-use parser whose methods descend recursively: parseValue picks a branch from one
 * character, and objects and arrays call it again for what they hold. They share one read
 * position, which each method leaves just after what it consumed. A failure records its reason
 * once, and every caller returns false until the outermost method adds the byte position. Strings
 * are decoded while being read, whereas numbers stay as written until wholeNumber converts them.
 */
#include "export/json_value.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/utf8.h"

namespace {

// Far deeper than any record; keeps a hostile file from exhausting the stack.
constexpr int kMostDepth = 32;

// The length of the well-formed UTF-8 sequence at the start of `text`, or 0.
std::size_t utf8Length(std::string_view text) {
    // Going through unsigned char keeps bytes from 0x80 up from turning negative where char is
    // signed. Reading the lead byte needs `text` to hold at least one byte.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    std::uint32_t least = 0;
    std::uint32_t value = 0;
    if (lead < 0x80) {
        return 1;
    }
    // 0xC0 and 0xC1 are left out because they could only start an overlong form of a character
    // below 0x80.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        least = 0x80;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        least = 0x800;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        least = 0x10000;
        value = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        // A continuation byte has the bits 10xxxxxx. The low six are the payload, so E2 82 AC
        // gives 0x2, then 0x82, then 0x20AC.
        if ((byte(i) & 0xC0) != 0x80) {
            return 0;
        }
        value = value << 6 | (byte(i) & 0x3F);
    }
    // The lead byte alone can't rule out every bad value. E0 80 80 decodes to 0, below the least
    // of 0x800, and F4 90 80 80 to 0x110000, past the last code point, so both give 0.
    const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
    return value < least || value > 0x10FFFF || surrogate ? 0 : length;
}

}  // namespace

class JsonParser {
  public:
    explicit JsonParser(std::string_view text) : text_(text) {}

    // Accepts exactly one value with optional white space around it. `error` is written only on
    // failure, and its byte position counts from 0 and is where reading stopped, which may lie
    // past the start of the faulty item.
    std::optional<JsonValue> document(std::string& error) {
        JsonValue value;
        skipSpace();
        if (!parseValue(value, 0)) {
            error = error_ + " at byte " + std::to_string(at_);
            return std::nullopt;
        }
        skipSpace();
        if (at_ != text_.size()) {
            error = "text after the value at byte " + std::to_string(at_);
            return std::nullopt;
        }
        return value;
    }

  private:
    // Returns false so that a caller can record the reason and give up in one statement.
    bool fail(std::string why) {
        error_ = std::move(why);
        return false;
    }

    void skipSpace() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' ||
                                      text_[at_] == '\n' || text_[at_] == '\r')) {
            ++at_;
        }
    }

    // Nothing is consumed on a mismatch, so the error position is the word's first byte. What
    // follows the word is left to the caller: "truex" fails in document as text after the value.
    bool literal(std::string_view word) {
        if (text_.substr(at_, word.size()) != word) {
            return fail("not a JSON value");
        }
        at_ += word.size();
        return true;
    }

    // `depth` is the number of containers already open around this value. Only an object or array
    // adds to it, so 32 nested arrays are accepted and the 33rd is refused.
    bool parseValue(JsonValue& value, int depth) {
        if (at_ >= text_.size()) {
            return fail("the text ends where a value should be");
        }
        switch (text_[at_]) {
            case '{':
                return parseObject(value, depth + 1);
            case '[':
                return parseArray(value, depth + 1);
            case '"':
                value.kind_ = JsonValue::Kind::String;
                return parseString(value.text_);
            case 't':
                value.kind_ = JsonValue::Kind::Boolean;
                value.flag_ = true;
                return literal("true");
            case 'f':
                value.kind_ = JsonValue::Kind::Boolean;
                return literal("false");
            case 'n':
                value.kind_ = JsonValue::Kind::Null;
                return literal("null");
            default:
                // Any other character lands here too, and parseNumber refuses those that can't
                // start a number.
                value.kind_ = JsonValue::Kind::Number;
                return parseNumber(value.text_);
        }
    }

    bool parseObject(JsonValue& value, int depth) {
        if (depth > kMostDepth) {
            return fail("nested too deeply");
        }
        value.kind_ = JsonValue::Kind::Object;
        ++at_;
        skipSpace();
        // The empty object is settled before the loop, so that after a comma a key is required and
        // {"a":1,} is refused. parseArray does the same for [1,].
        if (at_ < text_.size() && text_[at_] == '}') {
            ++at_;
            return true;
        }
        for (;;) {
            skipSpace();
            if (at_ >= text_.size() || text_[at_] != '"') {
                return fail("an object's key is not a string");
            }
            std::string key;
            if (!parseString(key)) {
                return false;
            }
            for (const auto& member : value.members_) {
                if (member.first == key) {
                    return fail("the key \"" + key + "\" is given twice");
                }
            }
            skipSpace();
            if (at_ >= text_.size() || text_[at_] != ':') {
                return fail("no colon after an object's key");
            }
            ++at_;
            skipSpace();
            JsonValue member;
            if (!parseValue(member, depth)) {
                return false;
            }
            value.members_.emplace_back(std::move(key), std::move(member));
            skipSpace();
            if (at_ < text_.size() && text_[at_] == ',') {
                ++at_;
                continue;
            }
            if (at_ < text_.size() && text_[at_] == '}') {
                ++at_;
                return true;
            }
            return fail("an object not closed");
        }
    }

    bool parseArray(JsonValue& value, int depth) {
        if (depth > kMostDepth) {
            return fail("nested too deeply");
        }
        value.kind_ = JsonValue::Kind::Array;
        ++at_;
        skipSpace();
        if (at_ < text_.size() && text_[at_] == ']') {
            ++at_;
            return true;
        }
        for (;;) {
            skipSpace();
            JsonValue item;
            if (!parseValue(item, depth)) {
                return false;
            }
            value.items_.push_back(std::move(item));
            skipSpace();
            if (at_ < text_.size() && text_[at_] == ',') {
                ++at_;
                continue;
            }
            if (at_ < text_.size() && text_[at_] == ']') {
                ++at_;
                return true;
            }
            return fail("an array not closed");
        }
    }

    bool hex4(std::uint32_t& unit) {
        // The subtraction can't wrap, since the position never passes the end of the text.
        if (text_.size() - at_ < 4) {
            return fail("a \\u escape cut short");
        }
        unit = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[at_++];
            unit <<= 4;
            if (c >= '0' && c <= '9') {
                unit |= static_cast<std::uint32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                unit |= static_cast<std::uint32_t>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                unit |= static_cast<std::uint32_t>(c - 'A' + 10);
            } else {
                return fail("a \\u escape with a character that is no hexadecimal digit");
            }
        }
        return true;
    }

    // Appends to `out` and expects the position to be on the opening quote. On failure `out` may
    // hold part of the string.
    bool parseString(std::string& out) {
        ++at_;  // the opening quote
        for (;;) {
            if (at_ >= text_.size()) {
                return fail("a string not closed");
            }
            const auto c = static_cast<unsigned char>(text_[at_]);
            if (c == '"') {
                ++at_;
                return true;
            }
            if (c < 0x20) {
                return fail("a control character in a string");
            }
            if (c != '\\') {
                // Copying a whole sequence at a time checks the encoding and keeps the position on
                // a character boundary.
                const std::size_t length = utf8Length(text_.substr(at_));
                if (length == 0) {
                    return fail("a string that is not UTF-8");
                }
                out.append(text_.substr(at_, length));
                at_ += length;
                continue;
            }
            ++at_;
            if (at_ >= text_.size()) {
                return fail("a string not closed");
            }
            const char escape = text_[at_++];
            switch (escape) {
                case '"':
                case '\\':
                case '/':
                    out += escape;
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    std::uint32_t unit = 0;
                    if (!hex4(unit)) {
                        return false;
                    }
                    if (unit >= 0xD800 && unit <= 0xDBFF &&
                        text_.substr(at_, 2) == std::string_view("\\u")) {
                        const std::size_t back = at_;
                        at_ += 2;
                        std::uint32_t low = 0;
                        if (!hex4(low)) {
                            return false;
                        }
                        if (low >= 0xDC00 && low <= 0xDFFF) {
                            appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                            break;
                        }
                        at_ = back;
                    }
                    // A lone surrogate stands for no character.
                    appendUtf8(out, unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : unit);
                    break;
                }
                default:
                    return fail("an unknown escape in a string");
            }
        }
    }

    // Checks the grammar only and copies the characters unchanged, so no precision is lost and no
    // size is refused here.
    bool parseNumber(std::string& out) {
        const std::size_t start = at_;
        const auto digit = [&] {
            return at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9';
        };
        if (at_ < text_.size() && text_[at_] == '-') {
            ++at_;
        }
        if (!digit()) {
            return fail("not a JSON value");
        }
        // A leading zero must stand alone. For "01" the number ends after the 0, and the caller
        // then fails on the 1.
        if (text_[at_] == '0') {
            ++at_;
        } else {
            while (digit()) {
                ++at_;
            }
        }
        if (at_ < text_.size() && text_[at_] == '.') {
            ++at_;
            if (!digit()) {
                return fail("a number without digits after its point");
            }
            while (digit()) {
                ++at_;
            }
        }
        if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
            ++at_;
            if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) {
                ++at_;
            }
            if (!digit()) {
                return fail("a number without digits in its exponent");
            }
            while (digit()) {
                ++at_;
            }
        }
        out = std::string(text_.substr(start, at_ - start));
        return true;
    }

    std::string_view text_;
    // Never greater than the size of the text; substr would throw if it were.
    std::size_t at_ = 0;
    std::string error_;
};

// The parser's view of `text` lasts only for this call; the strings in the result are copies.
std::optional<JsonValue> JsonValue::parse(std::string_view text, std::string& error) {
    return JsonParser(text).document(error);
}

// Accepts plain digits only, so "-1", "1.0" and "1e3" give nothing even though they are valid JSON
// numbers. `limit` itself is allowed.
std::optional<std::uint64_t> JsonValue::wholeNumber(std::uint64_t limit) const {
    if (kind_ != Kind::Number || text_.empty() ||
        text_.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text_) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so the value can't overflow even with the largest limit. With
        // a limit of 255, "255" passes its last digit as 25 is not above (255 - 5) / 10 = 25, but
        // "256" fails as 25 is above 24. The first test keeps limit - digit from wrapping when the
        // limit is below 9.
        if (digit > limit || value > (limit - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

// Gives null when no member has that name, which includes values that hold no members. The pointer
// leads into this value's own storage, so it must not be used after this value is destroyed or its
// members change.
const JsonValue* JsonValue::member(std::string_view key) const {
    for (const auto& [name, value] : members_) {
        if (name == key) {
            return &value;
        }
    }
    return nullptr;
}

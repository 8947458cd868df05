#include "winbio/sim_script.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "winbio/sample_record.h"

namespace winbio_standin {
namespace {

constexpr std::uint64_t kMaxRepeat = 1'000'000'000;

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// The parts one after the other. Appending, not operator+: GCC 12 warns falsely (-Wrestrict)
// on a literal added to a temporary string.
std::string join(std::initializer_list<std::string_view> parts) {
    std::string text;
    for (const std::string_view part : parts) {
        text.append(part);
    }
    return text;
}

// Reads `text` as a `what` from `min` to `max` in `base`; what is wrong with it, or nothing.
template <typename T>
std::optional<std::string> readNumber(std::string_view what, std::string_view text, T& value,
                                      std::uint64_t min, std::uint64_t max, int base = 10) {
    const std::string low = std::to_string(min);
    const std::string high = std::to_string(max);
    if (text.empty()) {
        return join({"no ", what, " given"});
    }
    // from_chars takes no minus sign for an unsigned type, so without this test "-5" would be
    // reported as not a number.
    if (text.front() == '-') {
        return join({what, " ", text, " is negative (", low, " to ", high, ")"});
    }
    std::uint64_t wide = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), wide, base);
    // On overflow from_chars still moves `end` past the digits, so a number of thirty digits goes
    // on to the range message, while "12a" stops at the a and is refused here.
    if (end != text.data() + text.size() ||
        (ec != std::errc{} && ec != std::errc::result_out_of_range)) {
        return join({"'", text, "' is not a ", what});
    }
    if (ec == std::errc::result_out_of_range || wide < min || wide > max) {
        return join({what, " ", text, " is out of range (", low, " to ", high, ")"});
    }
    // The cast loses nothing as long as `max` fits T; on failure `value` keeps what it had.
    value = static_cast<T>(wide);
    return std::nullopt;
}

std::optional<std::string> readSize(std::string_view text, std::uint16_t& width,
                                    std::uint16_t& height) {
    // The first x splits: "64x80x2" leaves "80x2" for the height, which readNumber refuses. Zero
    // is accepted for either side.
    const auto x = text.find('x');
    if (x == std::string_view::npos) {
        return join({"'", text, "' is not a size WxH"});
    }
    if (auto why = readNumber("width", text.substr(0, x), width, 0, 0xffff)) {
        return why;
    }
    return readNumber("height", text.substr(x + 1), height, 0, 0xffff);
}

// "0x" and one to eight hex digits, with the top bit set: a failure status.
std::optional<std::string> readFailure(std::string_view text, std::uint32_t& status) {
    if (text.size() < 3 || text.substr(0, 2) != "0x") {
        return join({"'", text, "' is not a status: write 0x and one to eight hex digits"});
    }
    // Leading zeros count too: 0x080004005 has nine digits and is refused although its value would
    // fit.
    if (text.size() > 10) {
        return join({"'", text, "' has more than eight hex digits"});
    }
    std::uint32_t value = 0;
    if (auto why = readNumber("status", text.substr(2), value, 0, 0xffffffff, 16)) {
        return why;
    }
    if ((value & 0x80000000u) == 0) {
        return join({text, " is not a failure: a failure status has its top bit set ",
                     "(0x80000000 to 0xffffffff)"});
    }
    status = value;
    return std::nullopt;
}

// One thing a record declares of its image, after a '/': "1000ppi", "500x400ppi", "197ppcm",
// the scan resolution alone, "scan500ppi", "16bit", "2views", or a compression: "uncompressed",
// "bitpacked", "wsq", "jpeg", "jpeg2000", "png"; or what is wrong with it.
std::optional<std::string> readDeclared(std::string_view text, DeclaredFormat& format) {
    constexpr std::string_view kScan = "scan";
    if (text.starts_with(kScan) && (text.ends_with("ppi") || text.ends_with("ppcm"))) {
        format.scanResolutionOnly = true;
        text.remove_prefix(kScan.size());
    }
    constexpr std::string_view kCompressions[] = {"uncompressed", "bitpacked", "wsq",
                                                  "jpeg",         "jpeg2000",  "png"};
    for (std::size_t i = 0; i < std::size(kCompressions); ++i) {
        if (text == kCompressions[i]) {
            format.compression = static_cast<std::uint8_t>(i);
            return std::nullopt;
        }
    }
    for (const auto& [unitName, units] :
         {std::pair{std::string_view("ppi"), kUnitsPerInch},
          std::pair{std::string_view("ppcm"), kUnitsPerCentimetre}}) {
        if (text.ends_with(unitName)) {
            const std::string_view value = text.substr(0, text.size() - unitName.size());
            const auto x = value.find('x');
            if (auto why = readNumber("density", value.substr(0, x), format.horizontalDensity, 0,
                                      0xffff)) {
                return why;
            }
            format.verticalDensity = format.horizontalDensity;
            if (x != std::string_view::npos) {
                if (auto why = readNumber("density", value.substr(x + 1), format.verticalDensity, 0,
                                          0xffff)) {
                    return why;
                }
            }
            format.scaleUnits = units;
            return std::nullopt;
        }
    }
    if (text.ends_with("bit")) {
        return readNumber("pixel depth", text.substr(0, text.size() - 3), format.pixelDepth, 0,
                          0xff);
    }
    if (text.ends_with("views")) {
        return readNumber("count of views", text.substr(0, text.size() - 5), format.views, 0, 0xff);
    }
    return join({"'", text, "' is not something a record declares (Nppi, Nppcm, scanNppi, Nbit, ",
                 "Nviews, uncompressed, bitpacked, wsq, jpeg, jpeg2000, png)"});
}

// The step, or what is wrong with it.
std::optional<std::string> parseStep(std::string_view text, SimStep& step) {
    const auto slash = text.find('/');
    if (slash != std::string_view::npos) {
        if (auto why = parseStep(text.substr(0, slash), step)) {
            return why;
        }
        if (step.kind != SimStep::Kind::Finger && step.kind != SimStep::Kind::Truncated &&
            step.kind != SimStep::Kind::Blank) {
            return join({"'", text.substr(0, slash), "' hands out no image to declare"});
        }
        for (std::string_view rest = text.substr(slash + 1);;) {
            const auto next = rest.find('/');
            if (auto why = readDeclared(rest.substr(0, next), step.format)) {
                return why;
            }
            if (next == std::string_view::npos) {
                return std::nullopt;
            }
            rest.remove_prefix(next + 1);
        }
    }
    if (text.empty()) {
        return std::string("an empty step");
    }
    const auto colon = text.find(':');
    const std::string_view name = text.substr(0, colon);
    const bool hasArg = colon != std::string_view::npos;
    const std::string_view arg = hasArg ? text.substr(colon + 1) : std::string_view{};
    if (name == "finger") {
        step.kind = SimStep::Kind::Finger;
        step.defaultSize = !hasArg;
        return hasArg ? readSize(arg, step.width, step.height) : std::nullopt;
    }
    if (name == "nosample" || name == "wait") {
        step.kind = name == "wait" ? SimStep::Kind::Wait : SimStep::Kind::NoSample;
        return hasArg ? std::optional(join({"'", name, "' takes no value"})) : std::nullopt;
    }
    if (name == "bad") {
        step.kind = SimStep::Kind::Bad;
        return hasArg ? readNumber("reject detail", arg, step.value, 0, 0xffffffff)
                      : join({"'", name, "' needs a reject detail: bad:N"});
    }
    if (name == "fail" || name == "open-fail") {
        step.kind = name == "fail" ? SimStep::Kind::Fail : SimStep::Kind::OpenFail;
        return hasArg ? readFailure(arg, step.value)
                      : join({"'", name, "' needs a status: ", name, ":0xHHHHHHHH"});
    }
    if (name == "blank") {
        step.kind = SimStep::Kind::Blank;
        step.defaultSize = false;
        return hasArg ? readSize(arg, step.width, step.height)
                      : join({"'", name, "' needs a size: blank:WxH"});
    }
    if (name == "truncated") {
        step.kind = SimStep::Kind::Truncated;
        step.defaultSize = false;
        return hasArg ? readSize(arg, step.width, step.height)
                      : join({"'", name, "' needs a size: truncated:WxH"});
    }
    return join({"'", name, "' is not a step"});
}

}  // namespace

SimScriptParse parseSimScript(std::string_view text) {
    SimScriptParse result;
    // This must come before the loop, where blank text would count as one empty step and fail.
    if (trim(text).empty()) {
        return result;
    }
    std::size_t start = 0;
    while (true) {
        const auto comma = text.find(',', start);
        const std::string_view raw = text.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        const std::string_view item = trim(raw);
        std::string_view stepText = item;
        std::uint64_t repeat = 1;
        const auto star = item.find('*');
        std::optional<std::string> why;
        // "bad:7*3" becomes "bad:7" and 3. The count is read first, so when both halves are wrong
        // the message is about the count.
        if (star != std::string_view::npos) {
            stepText = item.substr(0, star);
            why = readNumber("repeat count", item.substr(star + 1), repeat, 1, kMaxRepeat);
        }
        SimStep step;
        if (!why) {
            why = parseStep(stepText, step);
        }
        if (why) {
            result.entries.clear();
            result.ok = false;
            result.badStep = std::string(item);
            result.why = *why;
            return result;
        }
        result.entries.push_back({step, repeat});
        // Testing for the end only after the push gives a trailing comma one more pass: "finger,"
        // then fails on an empty step.
        if (comma == std::string_view::npos) {
            return result;
        }
        start = comma + 1;
    }
}

std::optional<SimStep> SimScript::next() {
    // For finger*2,bad:1 the calls give finger, finger, bad:1 and from then on nothing. The loop
    // also passes over entries with a repeat of 0, which the parser refuses but the constructor
    // accepts.
    while (entry_ < entries_.size() && used_ >= entries_[entry_].repeat) {
        ++entry_;
        used_ = 0;
    }
    if (entry_ == entries_.size()) {
        return std::nullopt;
    }
    ++used_;
    return entries_[entry_].step;
}

}  // namespace winbio_standin

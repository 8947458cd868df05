#include "winbio/sim_script.h"

#include <charconv>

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

template <typename T>
bool parseNumber(std::string_view text, T& value, int base = 10) {
    if (text.empty()) {
        return false;
    }
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return ec == std::errc{} && end == text.data() + text.size();
}

bool parseSize(std::string_view text, std::uint16_t& width, std::uint16_t& height) {
    const auto x = text.find('x');
    return x != std::string_view::npos && parseNumber(text.substr(0, x), width) &&
           parseNumber(text.substr(x + 1), height);
}

// "0x" and one to eight hex digits, with the top bit set: a failure status.
bool parseFailure(std::string_view text, std::uint32_t& status) {
    if (text.size() < 3 || text.size() > 10 || text.substr(0, 2) != "0x") {
        return false;
    }
    return parseNumber(text.substr(2), status, 16) && (status & 0x80000000u) != 0;
}

std::optional<SimStep> parseStep(std::string_view text) {
    const auto colon = text.find(':');
    const std::string_view name = text.substr(0, colon);
    const bool hasArg = colon != std::string_view::npos;
    const std::string_view arg = hasArg ? text.substr(colon + 1) : std::string_view{};
    SimStep step;
    if (name == "finger") {
        step.kind = SimStep::Kind::Finger;
        step.defaultSize = !hasArg;
        if (hasArg && !parseSize(arg, step.width, step.height)) {
            return std::nullopt;
        }
    } else if (name == "nosample" && !hasArg) {
        step.kind = SimStep::Kind::NoSample;
    } else if (name == "bad" && hasArg && parseNumber(arg, step.value)) {
        step.kind = SimStep::Kind::Bad;
    } else if (name == "fail" && hasArg && parseFailure(arg, step.value)) {
        step.kind = SimStep::Kind::Fail;
    } else if (name == "open-fail" && hasArg && parseFailure(arg, step.value)) {
        step.kind = SimStep::Kind::OpenFail;
    } else if (name == "truncated" && hasArg && parseSize(arg, step.width, step.height)) {
        step.kind = SimStep::Kind::Truncated;
        step.defaultSize = false;
    } else {
        return std::nullopt;
    }
    return step;
}

}  // namespace

SimScriptParse parseSimScript(std::string_view text) {
    SimScriptParse result;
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
        bool good = true;
        if (star != std::string_view::npos) {
            stepText = item.substr(0, star);
            good =
                parseNumber(item.substr(star + 1), repeat) && repeat >= 1 && repeat <= kMaxRepeat;
        }
        const auto step = good ? parseStep(stepText) : std::nullopt;
        if (!step) {
            result.entries.clear();
            result.ok = false;
            result.badStep = std::string(item);
            return result;
        }
        result.entries.push_back({*step, repeat});
        if (comma == std::string_view::npos) {
            return result;
        }
        start = comma + 1;
    }
}

std::optional<SimStep> SimScript::next() {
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

#include "export/capture_set.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "export/json_value.h"

namespace {

constexpr std::string_view kPrefix = "ridgeScan_";

// The stem of `name` where it ends in `extension` and the rest is a capture's stem.
std::optional<std::string> captureStem(const std::string& name, std::string_view extension) {
    if (!name.ends_with(extension)) {
        return std::nullopt;
    }
    std::string stem = name.substr(0, name.size() - extension.size());
    if (!captureOrder(stem)) {
        return std::nullopt;
    }
    return stem;
}

// Lists the names in `folder` that are captures' with `extension`, marking them in `found`.
bool listFolder(const std::filesystem::path& folder, std::string_view extension,
                std::unordered_map<std::string, ListedCapture>& found, bool ListedCapture::*mark,
                std::string& error) {
    std::error_code failure;
    std::filesystem::directory_iterator it(folder, failure);
    for (const std::filesystem::directory_iterator end; !failure && it != end;
         it.increment(failure)) {
        std::error_code typeFailure;
        if (!it->is_regular_file(typeFailure)) {
            continue;
        }
        const std::u8string name = it->path().filename().u8string();
        const auto stem = captureStem(std::string(name.begin(), name.end()), extension);
        if (stem) {
            ListedCapture& capture = found[*stem];
            capture.stem = *stem;
            capture.*mark = true;
        }
    }
    if (failure) {
        error = failure.message();
        return false;
    }
    return true;
}

// A member that must be there, of the kind asked for.
const JsonValue* required(const JsonValue& object, std::string_view key, JsonValue::Kind kind,
                          std::string& error) {
    const JsonValue* value = object.member(key);
    if (value == nullptr) {
        error = "it has no \"" + std::string(key) + "\"";
        return nullptr;
    }
    if (value->kind() != kind) {
        error = "its \"" + std::string(key) + "\" is not of the kind records hold";
        return nullptr;
    }
    return value;
}

bool wholeMember(const JsonValue& object, std::string_view key, std::uint64_t limit,
                 std::uint64_t& out, std::string& error) {
    const JsonValue* value = required(object, key, JsonValue::Kind::Number, error);
    if (value == nullptr) {
        return false;
    }
    const auto number = value->wholeNumber(limit);
    if (!number) {
        error =
            "its \"" + std::string(key) + "\" is not a whole number up to " + std::to_string(limit);
        return false;
    }
    out = *number;
    return true;
}

bool stringMember(const JsonValue& object, std::string_view key, std::string& out,
                  std::string& error) {
    const JsonValue* value = required(object, key, JsonValue::Kind::String, error);
    if (value == nullptr) {
        return false;
    }
    out = *value->string();
    return true;
}

// An optional text: absent where the platform gave none.
bool optionalString(const JsonValue& object, std::string_view key, std::string& out,
                    std::string& error) {
    if (object.member(key) == nullptr) {
        return true;
    }
    return stringMember(object, key, out, error);
}

}  // namespace

std::optional<std::array<std::uint32_t, 8>> captureOrder(const std::string& stem) {
    if (!stem.starts_with(kPrefix)) {
        return std::nullopt;
    }
    std::array<std::uint32_t, 8> order{};
    order[7] = 1;
    std::size_t field = 0;
    std::size_t digits = 0;
    std::uint64_t value = 0;
    bool numbered = false;
    const auto endField = [&] {
        if (digits == 0 || field >= order.size()) {
            return false;
        }
        order[field++] = static_cast<std::uint32_t>(value);
        digits = 0;
        value = 0;
        return true;
    };
    for (std::size_t i = kPrefix.size(); i < stem.size(); ++i) {
        const char c = stem[i];
        if (c >= '0' && c <= '9') {
            // Nine digits and fewer: every field of a clock reading has at most five.
            if (++digits > 9) {
                return std::nullopt;
            }
            value = value * 10 + static_cast<unsigned>(c - '0');
        } else if (c == '.' && !numbered && field < 6) {
            if (!endField()) {
                return std::nullopt;
            }
        } else if (c == '-' && !numbered && field == 6) {
            if (!endField()) {
                return std::nullopt;
            }
            numbered = true;
        } else {
            return std::nullopt;
        }
    }
    if (!endField() || field != (numbered ? 8u : 7u)) {
        return std::nullopt;
    }
    return order;
}

bool listCaptures(const std::filesystem::path& folder, std::vector<ListedCapture>& captures,
                  std::string& error) {
    std::unordered_map<std::string, ListedCapture> found;
    if (!listFolder(folder / "data", ".bmp", found, &ListedCapture::bitmap, error)) {
        return false;
    }
    std::error_code failure;
    if (std::filesystem::is_directory(folder / "records", failure)) {
        if (!listFolder(folder / "records", ".json", found, &ListedCapture::record, error)) {
            error = "records: " + error;
            return false;
        }
    }
    captures.clear();
    captures.reserve(found.size());
    for (auto& entry : found) {
        captures.push_back(std::move(entry.second));
    }
    found.clear();
    std::sort(captures.begin(), captures.end(), [](const ListedCapture& a, const ListedCapture& b) {
        const auto left = *captureOrder(a.stem);
        const auto right = *captureOrder(b.stem);
        return left != right ? left < right : a.stem < b.stem;
    });
    return true;
}

std::optional<CaptureRecord> parseRecord(const std::string& text, std::string& error) {
    const auto document = JsonValue::parse(text, error);
    if (!document) {
        error = "it is not JSON: " + error;
        return std::nullopt;
    }
    if (document->kind() != JsonValue::Kind::Object) {
        error = "it is no JSON object";
        return std::nullopt;
    }
    CaptureRecord record;
    constexpr std::uint64_t kDimension = 0xFFFFFFFF;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t depth = 0;
    if (!stringMember(*document, "file", record.file, error) ||
        !stringMember(*document, "time", record.time, error) ||
        !wholeMember(*document, "width", kDimension, width, error) ||
        !wholeMember(*document, "height", kDimension, height, error) ||
        !wholeMember(*document, "pixel_depth", 255, depth, error) ||
        !stringMember(*document, "compression", record.compression, error)) {
        return std::nullopt;
    }
    record.width = static_cast<std::uint32_t>(width);
    record.height = static_cast<std::uint32_t>(height);
    record.pixelDepth = static_cast<std::uint32_t>(depth);

    const JsonValue* density = required(*document, "density", JsonValue::Kind::Object, error);
    if (density == nullptr || !stringMember(*density, "declared", record.declaredDensity, error)) {
        return std::nullopt;
    }
    const JsonValue* ppi = density->member("ppi");
    if (ppi == nullptr) {
        error = "its density has no \"ppi\"";
        return std::nullopt;
    }
    if (!ppi->isNull()) {
        const auto* pair = ppi->array();
        std::optional<std::uint64_t> x;
        std::optional<std::uint64_t> y;
        if (pair != nullptr && pair->size() == 2) {
            x = (*pair)[0].wholeNumber(kMostPpi);
            y = (*pair)[1].wholeNumber(kMostPpi);
        }
        if (!x || !y) {
            error = "its density's \"ppi\" is neither null nor two whole numbers up to " +
                    std::to_string(kMostPpi);
            return std::nullopt;
        }
        record.ppi = std::array<std::uint32_t, 2>{static_cast<std::uint32_t>(*x),
                                                  static_cast<std::uint32_t>(*y)};
    }

    const JsonValue* unit = required(*document, "unit", JsonValue::Kind::Object, error);
    if (unit == nullptr || !wholeMember(*unit, "id", kDimension, record.unit, error) ||
        !optionalString(*unit, "device_instance_id", record.deviceInstanceId, error) ||
        !optionalString(*unit, "manufacturer", record.manufacturer, error) ||
        !optionalString(*unit, "model", record.model, error) ||
        !optionalString(*unit, "serial_number", record.serialNumber, error) ||
        !optionalString(*unit, "sensor", record.sensor, error)) {
        return std::nullopt;
    }
    const JsonValue* run = required(*document, "run", JsonValue::Kind::Object, error);
    if (run == nullptr || !optionalString(*run, "computer", record.computer, error)) {
        return std::nullopt;
    }
    return record;
}

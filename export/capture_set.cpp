/*
 * Turns a capture folder into an ordered list, and a record's JSON text into a checked struct.
 * listCaptures() walks data/ and then records/, passes the stems captureOrder() can parse to
 * CaptureList::add(), and sorts after each walk. The second walk depends on the first sort,
 * because add() finds a record's bitmap by binary search among the entries before sorted_. An
 * entry holds its stem as packed numbers where plainStem() rebuilds it exactly, else as an index
 * into texts_, and stemOf() reverses either form. parseRecord() stands apart and stops at the
 * first member it cannot accept.
 */
#include "export/capture_set.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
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
    // The parsed numbers are dropped here and worked out again in add(); this call only decides
    // whether the name counts.
    if (!captureOrder(stem)) {
        return std::nullopt;
    }
    return stem;
}

// The widths of the seven fields in a packed time, from the year to the millisecond.
constexpr std::array<unsigned, 7> kBits = {16, 4, 5, 5, 6, 6, 10};

// The name ridgescan gives a capture of these numbers.
std::string plainStem(const std::array<std::uint32_t, 8>& order) {
    std::string stem(kPrefix);
    for (std::size_t i = 0; i < 7; ++i) {
        if (i > 0) {
            stem += '.';
        }
        stem += std::to_string(order[i]);
    }
    // Number 1 is left out, so a stem that spells out "-1" is not rebuilt by this function and
    // add() has to keep it as text.
    if (order[7] != 1) {
        stem += '-';
        stem += std::to_string(order[7]);
    }
    return stem;
}

// Lists the names in `folder` that are captures' with `extension` into `captures`.
template <typename Add>
bool listFolder(const std::filesystem::path& folder, std::string_view extension, Add add,
                std::string& error) {
    std::error_code failure;
    std::filesystem::directory_iterator it(folder, failure);
    for (const std::filesystem::directory_iterator end; !failure && it != end;
         it.increment(failure)) {
        // Kept apart from the loop's own error code, so an entry whose type cannot be told is
        // skipped without ending the listing.
        std::error_code typeFailure;
        if (!it->is_regular_file(typeFailure)) {
            continue;
        }
        const std::u8string name = it->path().filename().u8string();
        const auto stem = captureStem(std::string(name.begin(), name.end()), extension);
        if (stem) {
            add(*stem);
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

// Leaves `out` alone on failure. The limit also protects callers that narrow the result to 32 bits
// afterwards.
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
    // Absence leaves `out` as it was, which is empty in a new record. A member that is present
    // must still be a string, so a null is an error.
    if (object.member(key) == nullptr) {
        return true;
    }
    return stringMember(object, key, out, error);
}

}  // namespace

// Parses in one pass: "ridgeScan_2024.5.17.9.30.12.250-2" gives {2024, 5, 17, 9, 30, 12, 250, 2}.
// Only the shape is checked, not the ranges, so a month of 13 passes. Leading zeros pass too, and
// two different stems can therefore give the same numbers.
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
    // Closes the field being read and fails where it has no digits, which is what refuses
    // "2024..5" and a trailing dot. `value` has at most nine digits by now, so the cast to 32 bits
    // loses nothing.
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
    // No delimiter follows the last field, so it is closed here. The count then refuses a stem
    // with too few fields, such as one that stops after the seconds.
    if (!endField() || field != (numbered ? 8u : 7u)) {
        return std::nullopt;
    }
    return order;
}

// Packs the stem into an entry, then either marks the entry that already has this stem or appends
// a new one. The search covers the sorted part alone, so a stem added twice since the last sort()
// would be listed twice.
void CaptureList::add(const std::string& stem, Found what) {
    const auto parsed = captureOrder(stem);
    if (!parsed) {
        return;  // the folders' listing hands over capture names alone
    }
    const auto& order = *parsed;
    Entry entry;
    entry.number = order[7];
    // "ridgeScan_2024.05.17.9.30.12.250" parses, but is rebuilt with "5" for "05", so it is not
    // plain and keeps its text.
    bool plain = plainStem(order) == stem;
    for (std::size_t i = 0, shift = 64; i < 7; ++i) {
        // The shifts run 48, 44, 39, 34, 28, 22, 12, with the year in the highest bits, so
        // comparing two packed times as integers compares them field by field. A field too wide
        // for its bits would spill into its neighbour, hence the range test beside it.
        shift -= kBits[i];
        plain = plain && order[i] < (1u << kBits[i]);
        entry.time |= std::uint64_t{order[i]} << shift;
    }
    if (!plain) {
        entry.time = 0;
        // The text goes in before the search because before() reads it back through this index.
        entry.text = static_cast<std::uint32_t>(texts_.size());
        texts_.push_back(stem);
    }
    // A bitmap's record is found among the bitmaps, which are in order by then.
    const auto at =
        std::lower_bound(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(sorted_),
                         entry, [this](const Entry& a, const Entry& b) { return before(a, b); });
    // lower_bound gives the first entry that is not before the new one; if the new one is not
    // before it either, the two are the same stem.
    if (at != entries_.begin() + static_cast<std::ptrdiff_t>(sorted_) && !before(entry, *at)) {
        (what == Found::Bitmap ? at->bitmap : at->record) = true;
        // The stem was already listed, so the text pushed for the search has no entry pointing at
        // it. It is still the last one, which keeps the other indices valid.
        if (!plain) {
            texts_.pop_back();
        }
        return;
    }
    (what == Found::Bitmap ? entry.bitmap : entry.record) = true;
    entries_.push_back(entry);
}

std::string CaptureList::stemOf(const Entry& entry) const {
    if (entry.text != kPlain) {
        return texts_[entry.text];
    }
    std::array<std::uint32_t, 8> order{};
    for (std::size_t i = 0, shift = 64; i < 7; ++i) {
        shift -= kBits[i];
        // Undoes the packing in add() with the same widths and shifts, so both loops must change
        // together with kBits.
        order[i] = static_cast<std::uint32_t>(entry.time >> shift & ((1u << kBits[i]) - 1));
    }
    order[7] = entry.number;
    return plainStem(order);
}

// Two plain entries compare as integers without building a string, which is the quick path for
// sorting. Otherwise both stems are rebuilt and compared by their numbers, and by their text where
// the numbers are equal, so "2024.05" and "2024.5" forms of one time stay distinct entries.
bool CaptureList::before(const Entry& a, const Entry& b) const {
    if (a.text == kPlain && b.text == kPlain) {
        return a.time != b.time ? a.time < b.time : a.number < b.number;
    }
    const std::string left = stemOf(a);
    const std::string right = stemOf(b);
    const auto leftOrder = captureOrder(left);
    const auto rightOrder = captureOrder(right);
    if (!leftOrder || !rightOrder || *leftOrder == *rightOrder) {
        return left < right;
    }
    return *leftOrder < *rightOrder;
}

void CaptureList::sort() {
    const auto less = [this](const Entry& a, const Entry& b) { return before(a, b); };
    // The order is total (names that say the same time part by their text), and the list is
    // sorted twice: once the bitmaps are in, then the records.
    std::sort(entries_.begin(), entries_.end(), less);
    // From here on add() may search all present entries; those it appends lie beyond this mark
    // until the next sort.
    sorted_ = entries_.size();
}

// Builds the stem anew on each call and returns it by value, so callers should keep the result
// rather than index repeatedly.
ListedCapture CaptureList::operator[](std::size_t i) const {
    const Entry& entry = entries_[i];
    return {stemOf(entry), entry.bitmap, entry.record};
}

bool listCaptures(const std::filesystem::path& folder, CaptureList& captures, std::string& error) {
    captures = CaptureList();
    // Counted first, so that the list takes no more room than it needs.
    std::size_t names = 0;
    std::error_code failure;
    for (const char* sub : {"data", "records"}) {
        for (std::filesystem::directory_iterator it(folder / sub, failure), end;
             !failure && it != end; it.increment(failure)) {
            ++names;
        }
        // A folder that cannot be walked merely leaves the count short, which costs a
        // reallocation. The listing below is what reports errors.
        failure.clear();
    }
    captures.entries_.reserve(names);
    const auto addTo = [&captures](CaptureList::Found what) {
        return [&captures, what](const std::string& stem) { captures.add(stem, what); };
    };
    if (!listFolder(folder / "data", ".bmp", addTo(CaptureList::Found::Bitmap), error)) {
        return false;
    }
    // Must come before the records are added: without it sorted_ is 0, no record would find its
    // bitmap, and each pair would become two entries.
    captures.sort();
    // A missing records/ is passed over, while one that exists and cannot be read is an error.
    if (std::filesystem::is_directory(folder / "records", failure)) {
        if (!listFolder(folder / "records", ".json", addTo(CaptureList::Found::Record), error)) {
            error = "records: " + error;
            return false;
        }
    }
    captures.sort();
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
    // The largest 32-bit value, so the casts of width and height below cannot cut anything off.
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
    // Looked up without required(), because two kinds are valid here: null for no density, or an
    // array of two numbers.
    const JsonValue* ppi = density->member("ppi");
    if (ppi == nullptr) {
        error = "its density has no \"ppi\"";
        return std::nullopt;
    }
    if (!ppi->isNull()) {
        const auto* pair = ppi->array();
        std::optional<std::uint64_t> x;
        std::optional<std::uint64_t> y;
        // Anything but a pair leaves x and y empty, so a wrong kind, a wrong length and a bad
        // number all end in the one message below.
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

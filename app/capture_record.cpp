#include "app/capture_record.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/utf8.h"
#include "ridgescan/platform_api.h"
#include "sample/sample_format.h"

namespace {

RunRecord& run() {
    static RunRecord current;
    return current;
}

// A record's fields, written one a line: `"key": value`.
class JsonObject {
  public:
    explicit JsonObject(std::string indent) : indent_(std::move(indent)) {}
    void add(std::string_view key, const std::string& value) {
        text_ += first_ ? "" : ",";
        text_ += separator();
        text_ += jsonString(key) + ": " + value;
        first_ = false;
    }
    void addString(std::string_view key, std::string_view value) { add(key, jsonString(value)); }
    // Only where there is something to say.
    void addStringIfAny(std::string_view key, std::string_view value) {
        if (!value.empty()) {
            addString(key, value);
        }
    }
    void addNumber(std::string_view key, unsigned long long value) {
        add(key, std::to_string(value));
    }
    // The object, its fields on lines of their own where it has an indent, else on one.
    std::string text() const { return "{" + text_ + (indent_.empty() ? "}" : "\n}"); }

  private:
    std::string separator() const {
        if (indent_.empty()) {
            return first_ ? "" : " ";
        }
        return "\n" + indent_;
    }
    std::string indent_;
    std::string text_;
    bool first_ = true;
};

std::string unitObject(WINBIO_UNIT_ID id, const RunRecord& run) {
    JsonObject unit("");
    unit.addNumber("id", id);
    for (const UnitRecord& listed : run.units) {
        if (listed.id != id) {
            continue;
        }
        unit.addStringIfAny("device_instance_id", listed.deviceInstanceId);
        unit.addStringIfAny("manufacturer", listed.manufacturer);
        unit.addStringIfAny("model", listed.model);
        unit.addStringIfAny("description", listed.description);
        unit.addStringIfAny("serial_number", listed.serialNumber);
        if (listed.firmwareMajor != 0 || listed.firmwareMinor != 0) {
            unit.addString("firmware", std::to_string(listed.firmwareMajor) + "." +
                                           std::to_string(listed.firmwareMinor));
        }
        if (listed.sensorSubType == WINBIO_SENSOR_SUBTYPE_SWIPE) {
            unit.addString("sensor", "swipe");
        } else if (listed.sensorSubType == WINBIO_SENSOR_SUBTYPE_TOUCH) {
            unit.addString("sensor", "touch");
        }
        break;  // the first the platform listed under that id
    }
    return unit.text();
}

std::string densityObject(const SampleFormat& format) {
    JsonObject density("");
    density.addString("declared", densityText(format));
    const auto ppi = declaredPpi(format);
    std::string pair = "null";
    if (ppi) {
        pair = "[";
        pair.append(std::to_string(ppi->horizontal)).append(", ");
        pair.append(std::to_string(ppi->vertical)).append("]");
    }
    density.add("ppi", pair);
    return density.text();
}

}  // namespace

void beginRun(RunRecord run) {
    ::run() = std::move(run);
}

const RunRecord& currentRun() {
    return run();
}

std::string captureRecord(const CaptureFacts& capture, const RunRecord& run) {
    const SampleFormat& format = capture.format;
    JsonObject record("  ");
    record.addString("file", capture.file);
    record.addString("time", isoTime(capture.time));
    record.addNumber("width", format.width);
    record.addNumber("height", format.height);
    record.add("density", densityObject(format));
    record.addNumber("pixel_depth", format.pixelDepth);
    record.addString("compression", compressionText(format.compression));
    record.addNumber("finger_images", format.fingerImages);
    record.addNumber("views", format.views);
    record.add("dump", capture.dump ? "true" : "false");
    record.add("unit", unitObject(capture.unit, run));
    JsonObject started("");
    started.addString("started", run.started);
    started.addStringIfAny("computer", run.computer);
    started.addNumber("process", run.process);
    record.add("run", started.text());
    record.addString("program", run.program);
    return record.text() + "\n";
}

std::string recordPathOf(const std::string& bitmap) {
    const std::size_t slash = bitmap.find_last_of('/');
    std::string stem = bitmap.substr(slash == std::string::npos ? 0 : slash + 1);
    if (stem.ends_with(".bmp")) {
        stem.resize(stem.size() - 4);
    }
    return std::string(kRecordFolder) + "/" + stem + ".json";
}

bool isRecordFileName(const std::string& name) {
    constexpr std::string_view kPrefix = "ridgeScan_";
    constexpr std::string_view kSuffix = ".json";
    if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) {
        return false;
    }
    const std::string_view fields(name.data() + kPrefix.size(),
                                  name.size() - kPrefix.size() - kSuffix.size());
    int numbers = 0;
    bool inNumber = false;
    bool numbered = false;
    for (const char c : fields) {
        if (c >= '0' && c <= '9') {
            numbers += inNumber ? 0 : 1;
            inNumber = true;
        } else if (c == '.' && inNumber && !numbered) {
            inNumber = false;
        } else if (c == '-' && inNumber && numbers == 7 && !numbered) {
            numbered = true;
            inNumber = false;
        } else {
            return false;
        }
    }
    return inNumber && numbers == (numbered ? 8 : 7);
}

std::string isoTime(const SYSTEMTIME& time) {
    char text[64];  // room for every field at its widest, 65535
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ",
                  static_cast<unsigned>(time.wYear), static_cast<unsigned>(time.wMonth),
                  static_cast<unsigned>(time.wDay), static_cast<unsigned>(time.wHour),
                  static_cast<unsigned>(time.wMinute), static_cast<unsigned>(time.wSecond),
                  static_cast<unsigned>(time.wMilliseconds));
    return text;
}

std::string utf8Of(const WCHAR* text, std::size_t units) {
    std::string out;
    for (std::size_t i = 0; i < units && text[i] != 0; ++i) {
        const auto unit = static_cast<std::uint32_t>(text[i]);
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        if (high && i + 1 < units) {
            const auto next = static_cast<std::uint32_t>(text[i + 1]);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
                ++i;
                continue;
            }
        }
        appendUtf8(out, high || low ? 0xFFFD : unit);
    }
    return out;
}

std::string jsonString(std::string_view text) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20) {
            out += "\\u00";
            out += kDigits[c >> 4];
            out += kDigits[c & 0xF];
        } else if (c == 0xE2 && i + 2 < text.size() && text[i + 1] == '\x80' &&
                   (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
            // U+2028 and U+2029 are JSON's, but end a line in JavaScript and some editors.
            out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Each saved capture's record: a JSON file in records/ beside data/, with its bitmap's stem, that
// says what the capture is (its file, time, size, what its sample declares), which unit took it
// and in which run, so that a data set keeps its provenance without a log.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ridgescan/platform_api.h"
#include "sample/sample_format.h"

// What the platform's unit list gave of one unit, its texts in UTF-8 (empty where the platform
// gave none).
struct UnitRecord {
    WINBIO_UNIT_ID id = 0;
    ULONG sensorSubType = 0;  // 0 unknown, 1 swipe, 2 touch
    std::string deviceInstanceId;
    std::string manufacturer;
    std::string model;
    std::string description;
    std::string serialNumber;
    DWORD firmwareMajor = 0;
    DWORD firmwareMinor = 0;
};

// The run a capture was taken in: when it started (UTC, as a record's time), on which computer,
// by which process and program, with the units the platform listed at its start.
struct RunRecord {
    std::string started;
    std::string computer;  // empty where the platform does not tell it
    DWORD process = 0;
    std::string program;
    std::vector<UnitRecord> units;
};

// The run of this process, made once at its start (beginRun) and read by every save.
RunRecord startingRun(std::vector<UnitRecord> units);
void beginRun(RunRecord run);
const RunRecord& currentRun();

// What one saved capture's record says.
struct CaptureFacts {
    std::string file;   // the bitmap's name as saved
    SYSTEMTIME time{};  // the clock reading its name was made from
    SampleFormat format;
    bool dump = false;  // whether rawData.bin was saved
    WINBIO_UNIT_ID unit = 0;
};

// The record: one JSON object (RFC 8259, UTF-8), ending in a line end.
std::string captureRecord(const CaptureFacts& capture, const RunRecord& run);

// Where the record of the bitmap `bitmap` (data/NAME.bmp) goes: records/NAME.json.
std::string recordPathOf(const std::string& bitmap);
inline constexpr const char* kRecordFolder = "records";
// No record's file name is shorter: every field of its stem a single digit.
inline constexpr std::string_view kShortestRecordFileName = "ridgeScan_0.0.0.0.0.0.0.json";
// Whether `name` (no folder) is a record's file name for a capture's name, numbered or not.
bool isRecordFileName(const std::string& name);

// A clock reading as ISO 8601 in UTC, to the millisecond: 2027-01-04T21:30:05.123Z.
std::string isoTime(const SYSTEMTIME& time);

// One of the platform's strings as UTF-8, read within its array whether it ends there or not:
// each surrogate pair as its character, every unpaired surrogate as U+FFFD.
std::string utf8Of(const WCHAR* text, std::size_t units);

// `text` (UTF-8) as a JSON string, quotes included.
std::string jsonString(std::string_view text);

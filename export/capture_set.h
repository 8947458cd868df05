// The captures of a folder: the stems of its bitmaps (data/) and records (records/), in the order
// they were taken, and what each record says.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Where a stem (no folder, no extension) is a capture's ("ridgeScan_" and seven numbers between
// dots, then "-N" where numbered), its place in capture order: the time its fields give, then its
// number (1 where it has none).
std::optional<std::array<std::uint32_t, 8>> captureOrder(const std::string& stem);

struct ListedCapture {
    std::string stem;
    bool bitmap = false;  // data/STEM.bmp is there
    bool record = false;  // records/STEM.json is there
};

// The captures of a folder in capture order, kept in a few bytes each (a folder may hold tens of
// thousands): a name as ridgescan writes it is kept as its numbers, any other as its text.
class CaptureList {
  public:
    std::size_t size() const { return entries_.size(); }
    ListedCapture operator[](std::size_t i) const;

  private:
    friend bool listCaptures(const std::filesystem::path&, CaptureList&, std::string&);
    struct Entry {
        std::uint64_t time = 0;       // the name's seven numbers packed, where it is plain
        std::uint32_t number = 1;     // its "-N", 1 where it has none
        std::uint32_t text = kPlain;  // else its index in texts_
        bool bitmap = false;
        bool record = false;
    };
    static constexpr std::uint32_t kPlain = 0xFFFFFFFF;
    enum class Found { Bitmap, Record };
    // Adds `stem` (a capture's), or marks it where it is there already.
    void add(const std::string& stem, Found what);
    std::string stemOf(const Entry& entry) const;
    bool before(const Entry& a, const Entry& b) const;
    void sort();

    std::vector<Entry> entries_;
    std::vector<std::string> texts_;
    std::size_t sorted_ = 0;  // the entries before this one are in order
};

// Every capture of `folder` in capture order; false with why in `error` where data/ cannot be
// read (records/ may be missing: no capture then has a record).
bool listCaptures(const std::filesystem::path& folder, CaptureList& captures, std::string& error);

// The densest a capture can be said to be, in pixels per inch: a PNG's pHYs holds pixels per
// metre in 31 bits, and no sensor comes near.
inline constexpr std::uint32_t kMostPpi = 1000000;

// What export uses of a record.
struct CaptureRecord {
    std::string file;
    std::string time;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string declaredDensity;
    std::optional<std::array<std::uint32_t, 2>> ppi;  // horizontal, vertical
    std::uint32_t pixelDepth = 0;
    std::string compression;
    std::uint64_t unit = 0;
    std::string deviceInstanceId;
    std::string manufacturer;
    std::string model;
    std::string serialNumber;
    std::string sensor;
    std::string computer;
};

// The record in `text`, or none with why in `error`.
std::optional<CaptureRecord> parseRecord(const std::string& text, std::string& error);

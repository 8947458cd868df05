/*
 * Runs the export command from its arguments to its exit status. runExport() makes the output
 * folder the current one, tidies it, lists the captures and hands them to Export::run(). For each
 * capture exportCapture() checks the record, decides whether its PNG and raw file can stay, and
 * has writeFiles() stream the bitmap's rows into those that cannot. run() passes each row to
 * Manifest, which compares it with the manifest already there. Output names are relative, so the
 * change of folder must come before any of them is opened.
 */
#include "export/exporter.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "export/bitmap_reader.h"
#include "export/buffered_output.h"
#include "export/capture_set.h"
#include "export/png_writer.h"
#include "output/native_file.h"
#include "output/output_file.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kName = "ridgescan-export";
constexpr const char* kManifest = "manifest.csv";
constexpr const char* kPngFolder = "png";
constexpr const char* kRawFolder = "raw";
// Far larger than any record ridgescan writes; a larger file is not one.
constexpr std::uintmax_t kLargestRecord = std::uintmax_t{64} * 1024;

constexpr std::string_view kUsage =
    "Usage: ridgescan-export [--out FOLDER] [--ppi N] [CAPTURE-FOLDER]\n"
    "\n"
    "Makes a data set of the captures ridgescan saved in CAPTURE-FOLDER (the current folder\n"
    "if none is named: the one holding data/ and records/), in CAPTURE-FOLDER/export:\n"
    "  manifest.csv  one row per capture, in capture order: its record, its files, a note\n"
    "  png/          each capture upright, 8-bit gray, marked with its density\n"
    "  raw/          each capture's upright 8-bit pixels, no header, for NBIS\n"
    "What is already exported and unchanged is not made again.\n"
    "\n"
    "Options:\n"
    "  --out FOLDER  write into FOLDER instead\n"
    "  --ppi N       mark the captures that declare no density as N pixels per inch\n"
    "                (1 to 1000000; the manifest says it was assumed); without it they get\n"
    "                none\n"
    "  --help        show this and exit\n"
    "  --version     show the version and exit\n"
    "\n"
    "Exit status: 0 when every capture that can be exported is, 1 when something could not\n"
    "be read or written, 2 for a bad option or a folder without data/.\n";

// An empty `out` means the default folder inside the capture folder, and an empty `ppi` means that
// captures without a density stay without one.
struct Options {
    std::string folder = ".";
    std::optional<std::string> out;
    std::optional<std::uint32_t> ppi;
    bool help = false;
    bool version = false;
};

// Going through u8string makes the path read the bytes as UTF-8 instead of the platform's narrow
// encoding, which differs on Windows.
fs::path pathOf(const std::string& utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::optional<std::uint32_t> ppiValue(const std::string& text) {
    // Seven digits are the length of 1000000, so stoul can neither overflow nor throw. Signs and
    // spaces, which stoul would take, are refused here; leading zeros pass, so "0000500" gives
    // 500.
    if (text.empty() || text.size() > 7 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    const unsigned long value = std::stoul(text);
    if (value == 0 || value > kMostPpi) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// The options, or false with the error to show.
bool parseOptions(const std::vector<std::string>& arguments, Options& options, std::string& error) {
    bool folderGiven = false;
    bool optionsEnd = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // A lone "-" is taken as a folder's name, and so is whatever follows "--", even where it
        // starts with a dash.
        if (!optionsEnd && argument.starts_with("-") && argument != "-") {
            if (argument == "--") {
                optionsEnd = true;
                continue;
            }
            std::string option = argument;
            std::optional<std::string> value;
            const std::size_t equals = argument.find('=');
            // Splits at the first '=', so "--out=a=b" gives the value "a=b". An argument with a
            // single dash is not split.
            if (argument.starts_with("--") && equals != std::string::npos) {
                option = argument.substr(0, equals);
                value = argument.substr(equals + 1);
            }
            if (option == "--help" || option == "-h") {
                // Parsing goes on, so a bad option after --help is still reported instead of the
                // help.
                options.help = true;
                continue;
            }
            if (option == "--version") {
                options.version = true;
                continue;
            }
            if (option != "--out" && option != "--ppi") {
                error = "unknown option " + option;
                return false;
            }
            if (!value) {
                if (i + 1 >= arguments.size()) {
                    error = option + " needs a value";
                    return false;
                }
                // The next argument is taken whatever it looks like: "--out --ppi" names a folder
                // "--ppi". Stepping `i` keeps the loop from reading it again as an option.
                value = arguments[++i];
            }
            if (option == "--out") {
                if (value->empty()) {
                    error = "--out needs a folder";
                    return false;
                }
                options.out = *value;
            } else {
                // A repeated option replaces the earlier value, and so does a repeated --out.
                options.ppi = ppiValue(*value);
                if (!options.ppi) {
                    error = "--ppi takes a whole number of pixels per inch from 1 to " +
                            std::to_string(kMostPpi) + ", not \"" + *value + "\"";
                    return false;
                }
            }
            continue;
        }
        // Tested with a flag instead of the folder's text, because the default "." can also be
        // given by hand.
        if (folderGiven) {
            error = "one capture folder at most: \"" + options.folder + "\" and \"" + argument +
                    "\" given";
            return false;
        }
        options.folder = argument;
        folderGiven = true;
    }
    return true;
}

// A field of an RFC 4180 record: quoted where it holds a comma, a quote or a line end.
std::string csvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        return std::string(text);
    }
    // Quotes inside are doubled: a"b,c becomes "a""b,c" with the outer quotes added.
    std::string quoted = "\"";
    for (const char c : text) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + "\"";
}

// A text a reader's driver or the computer gave: a spreadsheet takes a cell that starts with
// one of these for a formula, which may run a command, so such a text starts with an apostrophe.
std::string platformText(std::string_view text) {
    // Only the first character matters. This changes the cell's content and csvField() adds the
    // quoting later, so a text that starts with a carriage return gets both.
    if (!text.empty() &&
        std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos) {
        return "'" + std::string(text);
    }
    return std::string(text);
}

struct ManifestRow {
    std::string file, time, width, height, ppi, ppiFrom, depth, compression, png, raw, note, unit,
        deviceInstanceId, manufacturer, model, serialNumber, sensor, computer;
};

constexpr std::string_view kManifestHeader =
    "file,time,width,height,ppi,ppi from,depth,compression,png,raw,note,unit,device instance id,"
    "manufacturer,model,serial number,sensor,computer\r\n";

std::string csvRecord(const ManifestRow& row) {
    // The order here is the column order and must match kManifestHeader; a new column needs its
    // place in both, and in ManifestRow.
    const std::array<const std::string*, 18> fields = {&row.file,
                                                       &row.time,
                                                       &row.width,
                                                       &row.height,
                                                       &row.ppi,
                                                       &row.ppiFrom,
                                                       &row.depth,
                                                       &row.compression,
                                                       &row.png,
                                                       &row.raw,
                                                       &row.note,
                                                       &row.unit,
                                                       &row.deviceInstanceId,
                                                       &row.manufacturer,
                                                       &row.model,
                                                       &row.serialNumber,
                                                       &row.sensor,
                                                       &row.computer};
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        line += i == 0 ? "" : ",";
        line += csvField(*fields[i]);
    }
    return line + "\r\n";
}

// The manifest, compared as its rows come with the one already there, which stays where the new
// one says the same: the new one is begun only where they differ, with what they share copied.
class Manifest {
  public:
    // Opens the old manifest by its relative name, so the export folder must already be the
    // current one. With no old one to compare with, the new file is begun at once.
    Manifest() : old_(kManifest, std::ios::binary) {
        if (!old_) {
            static_cast<void>(begin());
        }
        // A byte-order mark: spreadsheets then read the text as UTF-8.
        write("\xEF\xBB\xBF");
        write(kManifestHeader);
    }

    // While no new file exists, each text is read back from the old manifest at the same position
    // and compared. An unchanged export therefore gets through its rows without writing anything.
    void write(std::string_view text) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
        if (new_) {
            new_->out.write(bytes, text.size());
            return;
        }
        buffer_.resize(text.size());
        if (old_.read(buffer_.data(), static_cast<std::streamsize>(text.size())) &&
            std::string_view(buffer_.data(), buffer_.size()) == text) {
            // Counts whole matching texts only. A text that differs halfway is left out of same_,
            // and is written in full after begin() has copied the part before it.
            same_ += text.size();
            return;
        }
        begin().out.write(bytes, text.size());
    }

    // Puts it in place unless the one there says the same; false where it failed.
    bool finish(bool& made) {
        made = false;
        // Every text matched, but the old manifest may still hold more rows, as when captures have
        // been removed since. Only if it ends here too can it stay.
        if (!new_ && old_.peek() == std::char_traits<char>::eof()) {
            return true;
        }
        // Else the one there goes on past the new one's end, or they differ.
        NewManifest& manifest = new_ ? *new_ : begin();
        // The buffer has to be emptied before the file is closed, or the last rows would be
        // missing from it.
        manifest.out.flush();
        manifest.file.close();
        made = true;
        return manifest.file.saved();
    }

    // Has a text to give only once a new manifest was begun, which is the case whenever finish()
    // has returned false.
    std::string failure() const { return new_ ? new_->file.failure() : std::string(); }

  private:
    // `file` is declared before `out` because `out` is built on a reference to it and must be
    // destroyed first.
    struct NewManifest {
        NewManifest()
            : file(kManifest, OutputFile::Existing::Replace, OutputFile::Report::Caller,
                   OutputFile::FolderSync::Caller),
              out(file) {}
        OutputFile file;
        BufferedOutput out;
    };

    // The new manifest, with the part it shares with the one there.
    NewManifest& begin() {
        NewManifest& manifest = new_.emplace();
        // A second stream reads from the start, since old_ already stands beyond the shared part.
        std::ifstream shared(kManifest, std::ios::binary);
        std::vector<char> chunk(std::size_t{64} * 1024);
        // Copies in pieces of at most 64 KiB: a shared part of 150000 bytes goes as 65536, 65536
        // and 18928.
        for (std::size_t left = same_; left > 0 && shared;) {
            const std::size_t size = std::min(left, chunk.size());
            shared.read(chunk.data(), static_cast<std::streamsize>(size));
            manifest.out.write(reinterpret_cast<const std::uint8_t*>(chunk.data()), size);
            left -= size;
        }
        // The comparison is over: with new_ set, write() no longer reads the old manifest.
        old_.close();
        return manifest;
    }

    std::ifstream old_;
    std::size_t same_ = 0;  // the bytes the new one shares with the one there, from its start
    std::string buffer_;
    std::optional<NewManifest> new_;
};

// A capture whose row is written adds to exactly one of `made`, `upToDate` and the reasons for
// skipping. `withoutDensity` and `assumed` are counted on top, among the exported ones.
struct Counts {
    std::size_t captures = 0;
    std::size_t made = 0;
    std::size_t upToDate = 0;
    std::size_t empty = 0;
    std::size_t notEightBit = 0;
    std::size_t compressed = 0;
    std::size_t noRecord = 0;
    std::size_t noBitmap = 0;
    std::size_t unreadable = 0;
    std::size_t withoutDensity = 0;
    std::size_t assumed = 0;
};

std::string count(std::size_t n, std::string_view one, std::string_view many) {
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// The last write time, or none.
std::optional<fs::file_time_type> writeTime(const fs::path& path) {
    std::error_code failure;
    const auto time = fs::last_write_time(path, failure);
    if (failure) {
        return std::nullopt;
    }
    return time;
}

bool isOurs(const std::string&) {
    return false;  // no earlier version named its temporary files otherwise
}

// What a stopped run left in one of the output folders: aside files, the lock file, temporaries.
void tidy(const std::string& folder, std::size_t digits) {
    // Names are collected before they are acted on, so that the folder is not changed while its
    // iterator is walking it.
    std::error_code failure;
    std::vector<std::string> aside;
    constexpr std::string_view kAside = "~rs-previous-";
    for (fs::directory_iterator it(folder, failure), end; !failure && it != end;
         it.increment(failure)) {
        const std::u8string wide = it->path().filename().u8string();
        const std::string name(wide.begin(), wide.end());
        if (name.starts_with(kAside)) {
            aside.push_back(name.substr(kAside.size()));
        }
    }
    for (const std::string& name : aside) {
        native_file::settleAside(folder == "." ? name
                                               : std::string(folder).append("/").append(name));
    }
    native_file::removeStaleLock(folder);
    removeStaleTemporaries(folder, digits, isOurs);
}

class Export {
  public:
    // Keeps references to the options and the console, so both must outlive the run; the two paths
    // are its own.
    Export(const Options& options, const Console& console, fs::path captures, std::string shown)
        : options_(options),
          console_(console),
          captures_(std::move(captures)),
          shown_(std::move(shown)) {}

    int run(const CaptureList& listed);

  private:
    // Wipes the progress line first, which would otherwise share its line with the message.
    void error(const std::string& text) const {
        clearProgress();
        console_.writeError(std::string(kName) + ": " + text + "\n");
    }
    void progress(std::size_t done, std::size_t total);
    void clearProgress() const;
    // Exports one capture into its row; false where a file could not be written, which ends
    // the run.
    bool exportCapture(const ListedCapture& capture, ManifestRow& row);
    // The caller treats these differently: Unreadable costs one capture and the run goes on,
    // Failed ends the run, and NameTaken asks for a second try with `replace`.
    enum class Written { Yes, Unreadable, Failed, NameTaken };
    // Makes the files asked for; where `replace`, over anything at their names, else where
    // nothing is there (the common case, which needs no hold of the folder) and NameTaken when
    // something came meanwhile.
    Written writeFiles(const std::string& bitmap, const CaptureRecord& record,
                       const std::string& png, const std::string& raw,
                       std::optional<PixelsPerMetre> density, bool makePng, bool makeRaw,
                       bool replace, ManifestRow& row);
    // A file of the export folder as the user would write it: "export/png/NAME.png".
    std::string outputPath(std::string file) const {
        // `file` is a copy, so the separators are changed for display while the name used to open
        // the file keeps its slashes.
        for (char& c : file) {
            c = c == '/' ? console_.separator : c;
        }
        return shown_ + console_.separator + file;
    }

    const Options& options_;
    const Console& console_;
    fs::path captures_;
    std::string shown_;
    Counts counts_;
    bool pngPlaced_ = false;
    bool rawPlaced_ = false;
    // Mutable because error() and clearProgress() are const and still have to note that the line
    // is gone.
    mutable bool progressShown_ = false;
    std::chrono::steady_clock::time_point lastProgress_;
};

void Export::progress(std::size_t done, std::size_t total) {
    if (!console_.errorIsTerminal) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    // Redraws at most every 200 ms, except for the last capture, so the line can end on the full
    // count. After an error has wiped it, it comes back at the next capture.
    if (done != total && progressShown_ && now - lastProgress_ < std::chrono::milliseconds(200)) {
        return;
    }
    lastProgress_ = now;
    progressShown_ = true;
    console_.writeError("\r" + std::string(kName) + ": " + std::to_string(done) + " of " +
                        std::to_string(total) + " captures");
}

void Export::clearProgress() const {
    if (progressShown_) {
        // Blanks overwrite the line, and the second carriage return puts the cursor back at its
        // start.
        console_.writeError("\r" + std::string(79, ' ') + "\r");
        progressShown_ = false;
    }
}

Export::Written Export::writeFiles(const std::string& bitmap, const CaptureRecord& record,
                                   const std::string& png, const std::string& raw,
                                   std::optional<PixelsPerMetre> density, bool makePng,
                                   bool makeRaw, bool replace, ManifestRow& row) {
    // Drops the five characters of "data/", which `bitmap` carries because it is also the name
    // shown and recorded.
    BitmapReader reader(captures_ / "data" / (bitmap.substr(5)), record.width, record.height);
    if (!reader.ok()) {
        row.note = "its bitmap cannot be read: " + reader.error();
        error(bitmap + " cannot be read: " + reader.error());
        ++counts_.unreadable;
        return Written::Unreadable;
    }
    // The order of these matters: each writer refers to the buffer or file declared before it, and
    // destruction runs backwards, so no one outlives what it writes to.
    std::optional<OutputFile> pngFile;
    std::optional<BufferedOutput> pngOut;
    std::optional<PngWriter> pngWriter;
    std::optional<OutputFile> rawFile;
    std::optional<BufferedOutput> rawOut;
    const auto existing = [replace](const std::string& path) {
        std::error_code failure;
        // symlink_status does not follow links, so a link whose target is gone still counts as
        // something at that name. Refuse is chosen only where nothing was found, and a name taken
        // after this look shows up as nameTaken() below.
        return replace || fs::symlink_status(path, failure).type() != fs::file_type::not_found
                   ? OutputFile::Existing::Replace
                   : OutputFile::Existing::Refuse;
    };
    if (makePng) {
        pngFile.emplace(png, existing(png), OutputFile::Report::Caller,
                        OutputFile::FolderSync::Caller);
        pngOut.emplace(*pngFile);
        pngWriter.emplace(*pngOut, record.width, record.height, density);
    }
    if (makeRaw) {
        rawFile.emplace(raw, existing(raw), OutputFile::Report::Caller,
                        OutputFile::FolderSync::Caller);
        rawOut.emplace(*rawFile);
    }
    std::vector<std::uint8_t> gray;
    bool zlibOk = true;
    // One pass over the bitmap feeds both outputs, so no more than a row of pixels is held here
    // whatever the height.
    for (std::uint32_t y = 0; y < record.height; ++y) {
        if (!reader.nextRow(gray)) {
            row.note = "its bitmap cannot be read: " + reader.error();
            error(bitmap + " cannot be read: " + reader.error());
            ++counts_.unreadable;
            return Written::Unreadable;  // what was begun goes with its temporary files
        }
        if (pngWriter) {
            // After a first failure the writer is not called again, but the remaining rows are
            // still read, so an unreadable bitmap is reported as such before a compression failure
            // is.
            zlibOk = zlibOk && pngWriter->writeRow(gray.data());
        }
        if (rawOut) {
            rawOut->write(gray.data(), gray.size());
        }
    }
    // finish() has to come before the flush below, since what it writes goes through the same
    // buffer.
    if (pngWriter && !(zlibOk && pngWriter->finish())) {
        error(outputPath(png) + " not saved: zlib could not compress it");
        return Written::Failed;
    }
    for (auto* out : {pngOut ? &*pngOut : nullptr, rawOut ? &*rawOut : nullptr}) {
        if (out != nullptr) {
            out->flush();
        }
    }
    for (auto* file : {pngFile ? &*pngFile : nullptr, rawFile ? &*rawFile : nullptr}) {
        if (file == nullptr) {
            continue;
        }
        file->close();
        // Asked before saved(), so that a name taken by another run leads to a second try and not
        // to an error that ends the run.
        if (file->nameTaken()) {
            return Written::NameTaken;
        }
        if (!file->saved()) {
            error(outputPath(file->name()) + " not saved: " + file->failure());
            return Written::Failed;
        }
    }
    // Only noted here: run() syncs each folder once at the end instead of after every file.
    pngPlaced_ = pngPlaced_ || makePng;
    rawPlaced_ = rawPlaced_ || makeRaw;
    ++counts_.made;
    return Written::Yes;
}

// Fills the row as it learns things, so a capture that is skipped still shows what was known of
// it. The tests go from the record to the bitmap to the image's kind, and the first that applies
// gives the note and the count. A true result means the row is to be written, not that the capture
// was exported.
bool Export::exportCapture(const ListedCapture& capture, ManifestRow& row) {
    const std::string bitmap = "data/" + capture.stem + ".bmp";
    row.file = bitmap;
    if (!capture.record) {
        row.note = "no record: stopped or cut off during its save (or still being saved)";
        ++counts_.noRecord;
        return true;
    }
    const fs::path recordPath = captures_ / "records" / (capture.stem + ".json");
    std::string text;
    std::string why;
    {
        std::error_code failure;
        const std::uintmax_t size = fs::file_size(recordPath, failure);
        std::ifstream in(recordPath, std::ios::binary);
        if (failure || !in) {
            why = "it cannot be opened";
        } else if (size > kLargestRecord) {
            why = "it is larger than any record";
        } else {
            text.resize(static_cast<std::size_t>(size));
            if (!in.read(text.data(), static_cast<std::streamsize>(text.size()))) {
                why = "it cannot be read";
            }
        }
    }
    std::optional<CaptureRecord> record;
    if (why.empty()) {
        record = parseRecord(text, why);
    }
    // A record copied or renamed to another stem still names its own bitmap, and would otherwise
    // lend its dimensions and density to the wrong image.
    if (record && record->file != bitmap) {
        why = "it is the record of " + record->file;
        record.reset();
    }
    if (!record) {
        row.note = "its record cannot be read: " + why;
        error("records/" + capture.stem + ".json cannot be read: " + why);
        ++counts_.unreadable;
        return true;
    }
    row.time = record->time;
    row.width = std::to_string(record->width);
    row.height = std::to_string(record->height);
    row.depth = std::to_string(record->pixelDepth);
    row.compression = record->compression;
    row.unit = std::to_string(record->unit);
    row.deviceInstanceId = platformText(record->deviceInstanceId);
    row.manufacturer = platformText(record->manufacturer);
    row.model = platformText(record->model);
    row.serialNumber = platformText(record->serialNumber);
    row.sensor = record->sensor;
    row.computer = platformText(record->computer);

    // The density: the one declared in both directions, else the one --ppi gives.
    std::optional<std::array<std::uint32_t, 2>> ppi;
    // A zero in either direction counts as no declaration: {500, 0} falls through to --ppi, or to
    // no density at all.
    const bool declared = record->ppi && (*record->ppi)[0] != 0 && (*record->ppi)[1] != 0;
    if (declared) {
        ppi = record->ppi;
        row.ppiFrom = "declared";
    } else if (options_.ppi) {
        ppi = std::array<std::uint32_t, 2>{*options_.ppi, *options_.ppi};
        row.ppiFrom = "assumed";
    }
    if (ppi) {
        // Written as one number where both directions agree, such as "500", else as a pair such as
        // "500x508".
        row.ppi = (*ppi)[0] == (*ppi)[1]
                      ? std::to_string((*ppi)[0])
                      : std::to_string((*ppi)[0]) + "x" + std::to_string((*ppi)[1]);
    }

    if (!capture.bitmap) {
        row.note = "a record without its bitmap";
        ++counts_.noBitmap;
        return true;
    }
    // Handled before any file is touched. Either dimension at zero is enough, though the note says
    // 0 x 0 in each case.
    if (record->width == 0 || record->height == 0) {
        row.note = "0 x 0 pixels: no image";
        ++counts_.empty;
        return true;
    }
    if (record->pixelDepth != 8) {
        row.note = "not its image: its sample declares " + std::to_string(record->pixelDepth) +
                   "-bit pixels";
        ++counts_.notEightBit;
        return true;
    }
    if (record->compression != "uncompressed") {
        row.note = "not its image: its sample is " + record->compression;
        ++counts_.compressed;
        return true;
    }

    std::optional<PixelsPerMetre> density;
    if (ppi) {
        // The PNG takes its density per metre, so the conversion is made here, and the freshness
        // test below compares converted values.
        density = PixelsPerMetre{pixelsPerMetre((*ppi)[0]), pixelsPerMetre((*ppi)[1])};
    }
    const std::string png = std::string(kPngFolder) + "/" + capture.stem + ".png";
    const std::string raw = std::string(kRawFolder) + "/" + capture.stem + ".raw";

    // What is there already stays where it is newer than the bitmap and its record and is
    // what this run would make.
    const auto newest = [&]() -> std::optional<fs::file_time_type> {
        const auto bitmapTime = writeTime(captures_ / "data" / (capture.stem + ".bmp"));
        const auto recordTime = writeTime(recordPath);
        // Without both times there is nothing to compare with, so nothing counts as fresh and both
        // files are made again.
        if (!bitmapTime || !recordTime) {
            return std::nullopt;
        }
        return std::max(*bitmapTime, *recordTime);
    }();
    const auto fresh = [&](const std::string& path) {
        const auto time = writeTime(path);
        // An equal time counts as fresh, and an output that does not exist has no time and so
        // never does.
        return newest && time && *time >= *newest;
    };
    bool pngFresh = false;
    if (fresh(png)) {
        const auto headers = readPngHeaders(png);
        // Density is part of the comparison, so a run with another --ppi makes the PNGs it affects
        // again. The raw file carries no density and can stay.
        pngFresh = headers && headers->ended && headers->gray8 && headers->width == record->width &&
                   headers->height == record->height && headers->density == density;
    }
    bool rawFresh = false;
    if (fresh(raw)) {
        std::error_code failure;
        // One byte per pixel and no header: 300 x 400 pixels must be 120000 bytes. The product is
        // taken in the wider type because two 32-bit factors can exceed 32 bits.
        rawFresh = fs::file_size(raw, failure) == std::uintmax_t{record->width} * record->height &&
                   !failure;
    }
    if (pngFresh && rawFresh) {
        ++counts_.upToDate;
    } else {
        // Asks only for the file that is not fresh. The first try does not insist on replacing.
        Written written =
            writeFiles(bitmap, *record, png, raw, density, !pngFresh, !rawFresh, false, row);
        if (written == Written::NameTaken) {
            // Another run made one of them meanwhile: ours replaces it.
            written =
                writeFiles(bitmap, *record, png, raw, density, !pngFresh, !rawFresh, true, row);
        }
        if (written != Written::Yes) {
            // An unreadable bitmap already has its note and its count, so the run goes on; any
            // other outcome here ends it.
            return written == Written::Unreadable;
        }
    }
    // Set only once both files are in place, so a row never names an output that this run did not
    // make or find fresh.
    row.png = png;
    row.raw = raw;
    if (!ppi) {
        // Notes on an exported capture are remarks, not reasons for skipping; the file names
        // beside them tell the two apart.
        row.note = "no density declared: its PNG has none (--ppi N gives one)";
        ++counts_.withoutDensity;
    } else if ((*ppi)[0] != (*ppi)[1]) {
        row.note = std::to_string((*ppi)[0]) + " x " + std::to_string((*ppi)[1]) +
                   " ppi: NBIS and NFIQ 2 take one density for both directions";
    }
    if (row.ppiFrom == "assumed") {
        ++counts_.assumed;
    }
    return true;
}

// Takes the captures in list order, which makes the manifest's rows comparable from one run to the
// next. The manifest is finished after the last capture, then the folders are synced, and the
// summary is printed only when all of that has worked.
int Export::run(const CaptureList& listed) {
    Manifest manifest;
    counts_.captures = listed.size();
    std::size_t done = 0;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const ListedCapture capture = listed[i];
        ManifestRow row;
        if (!exportCapture(capture, row)) {
            error("stopped: what was exported before stays; the manifest is not updated");
            // Leaves without calling finish(), so the new manifest is not put in place and the old
            // one still describes the earlier run.
            return kNotAll;
        }
        manifest.write(csvRecord(row));
        progress(++done, listed.size());
    }
    clearProgress();
    bool manifestMade = false;
    if (!manifest.finish(manifestMade)) {
        error(outputPath(kManifest) + " not saved: " + manifest.failure());
        return kNotAll;
    }
    // Every name placed in a folder is on the disk before the run counts it saved.
    const std::array<std::pair<bool, const char*>, 3> folders = {
        {{pngPlaced_, kPngFolder}, {rawPlaced_, kRawFolder}, {manifestMade, "."}}};
    for (const auto& [placed, folder] : folders) {
        if (placed && !native_file::syncFolder(folder)) {
            error(outputPath(folder) +
                  ": the names of its new files may not survive a power cut: " +
                  native_file::lastErrorText());
            return kNotAll;
        }
    }

    const Counts& c = counts_;
    // Files found fresh count as exported, so a second run over an unchanged folder reports the
    // same total with 0 made.
    const std::size_t exported = c.made + c.upToDate;
    std::string summary = std::string(kName) + ": " + count(c.captures, "capture", "captures") +
                          " in " + outputPath(kManifest) + "\n";
    summary += std::string(kName) + ": " + std::to_string(exported) + " exported (" +
               std::to_string(c.made) + " made, " + std::to_string(c.upToDate) + " up to date)\n";
    std::vector<std::string> skipped;
    if (c.empty != 0) {
        skipped.push_back(count(c.empty, "of 0 x 0 pixels", "of 0 x 0 pixels"));
    }
    if (c.notEightBit != 0) {
        skipped.push_back(count(c.notEightBit, "not 8-bit", "not 8-bit"));
    }
    if (c.compressed != 0) {
        skipped.push_back(count(c.compressed, "compressed", "compressed"));
    }
    if (c.noRecord != 0) {
        skipped.push_back(count(c.noRecord, "without its record", "without their records"));
    }
    if (c.noBitmap != 0) {
        skipped.push_back(
            count(c.noBitmap, "record without its bitmap", "records without their bitmaps"));
    }
    if (c.unreadable != 0) {
        skipped.push_back(count(c.unreadable, "that cannot be read", "that cannot be read"));
    }
    if (!skipped.empty()) {
        std::string line =
            std::string(kName) + ": " + std::to_string(c.captures - exported) + " not exported: ";
        // The reasons listed add up to the number before them, because each capture that was not
        // exported has been counted under one reason.
        for (std::size_t i = 0; i < skipped.size(); ++i) {
            line += (i == 0 ? "" : ", ") + skipped[i];
        }
        summary += line + "\n";
    }
    if (c.withoutDensity != 0) {
        summary +=
            std::string(kName) + ": " +
            (c.withoutDensity == 1 ? std::string("1 capture declares no density: its PNG has none")
                                   : std::to_string(c.withoutDensity) +
                                         " captures declare no density: their PNGs have none") +
            " (--ppi N gives one)\n";
    }
    if (c.assumed != 0) {
        summary += std::string(kName) + ": " + count(c.assumed, "capture", "captures") +
                   " marked " + std::to_string(options_.ppi.value_or(0)) +
                   " ppi, as --ppi says (assumed)\n";
    }
    console_.writeOut(summary);
    // Only unreadable bitmaps and records change the status. Captures skipped for their kind, or
    // for a missing bitmap or record, leave it at kExported.
    return c.unreadable == 0 ? kExported : kNotAll;
}

}  // namespace

// The steps depend on their order: options first, then the capture folder's absolute path, the
// output folder, the change into it, the tidying, and at last the listing. Problems with the
// command or the capture folder give kBadCommand, later ones kNotAll.
int runExport(const std::vector<std::string>& arguments, const Console& console) {
    Options options;
    std::string problem;
    const auto bad = [&](const std::string& text) {
        console.writeError(std::string(kName) + ": " + text + "\nTry '" + std::string(kName) +
                           " --help'.\n");
        return kBadCommand;
    };
    if (!parseOptions(arguments, options, problem)) {
        return bad(problem);
    }
    if (options.help) {
        console.writeOut(kUsage);
        return kExported;
    }
    if (options.version) {
        console.writeOut(std::string(kName) + " " RIDGESCAN_VERSION "\n");
        return kExported;
    }
    std::error_code failure;
    // Made absolute while the user's current folder still holds. After the change of folder below,
    // a relative path would lead somewhere else.
    const fs::path folder = fs::absolute(pathOf(options.folder), failure);
    if (failure || !fs::is_directory(folder / "data", failure)) {
        return bad(options.folder + " has no data/ folder: name the folder ridgescan captured in");
    }
    // The text for messages, built from what the user typed instead of the absolute path: "."
    // gives "export", and "shots" gives "shots" and "export" joined by the console's separator.
    std::string shown = options.folder == "." ? std::string("export")
                                              : options.folder + console.separator + "export";
    if (options.out) {
        shown = *options.out;
    }
    const fs::path out = options.out ? pathOf(*options.out) : folder / "export";
    const auto fail = [&](const std::string& text) {
        console.writeError(std::string(kName) + ": " + text + "\n");
        return kNotAll;
    };
    fs::create_directories(out, failure);
    if (failure) {
        return fail(shown + " cannot be made: " + failure.message());
    }
    // Every file is written by a name relative to the export folder, which holds only names of
    // ours, whatever the folder's own name.
    fs::current_path(out, failure);
    if (failure) {
        return fail(shown + " cannot be entered: " + failure.message());
    }
    for (const char* sub : {kPngFolder, kRawFolder}) {
        // A folder that is already there is no error to create_directory, so later runs pass
        // through here unchanged.
        fs::create_directory(sub, failure);
        if (failure) {
            return fail(shown + console.separator + sub + " cannot be made: " + failure.message());
        }
    }
    // Comes before the listing and before any output is opened, so that this run's own temporary
    // files are not yet there. The digits depend on the length of the names used in each folder.
    tidy(".", temporaryDigits(std::string_view(kManifest).size()));
    // Every capture's name is long enough for the most digits.
    tidy(kPngFolder, temporaryDigits(64));
    tidy(kRawFolder, temporaryDigits(64));

    CaptureList listed;
    if (!listCaptures(folder, listed, problem)) {
        return fail(options.folder + console.separator + "data cannot be read: " + problem);
    }
    // Options, console and list all live in this function or its caller until run() returns, as
    // the references Export keeps require.
    return Export(options, console, folder, shown).run(listed);
}

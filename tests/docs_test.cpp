// The documents users read say what is true of the program: every line they quote from the
// program or the stand-in, in code spans, code blocks, the Windows text's quotes and tables and
// the manual page's bold lines, is one that they print; every link between them resolves; and
// every fact that several of them carry (docs/facts) is in each of them as it stands there.
// What they can print is the table below, each line with `*` where the program puts a value,
// and each stretch of its fixed text must stand in their sources' string literals, so that the
// table cannot drift from the code unseen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kSource = RIDGESCAN_SOURCE_DIR;

// The program's lines: standard output, then its own lines on standard error.
const char* const kProgramLines[] = {
    "WinBioOpenSession failed. hr = 0x*",
    "Calling WinBioCaptureSample - Swipe sensor...",
    "Bad capture; reason: *",
    "WinBioCaptureSample failed.hr = 0x*",
    "Swipe processed - Unit ID: *",
    "Captured * bytes.",
    "Image resolution: * x *",
    "ridgescan: another window has the focus, and Windows gives the sensor only to the window "
    "that has it: click this window, then touch the sensor.",
    "ridgescan: this terminal (Windows Terminal) cannot take the focus for ridgescan, and "
    "Windows gives the sensor only to the window that has it: type start cmd to open a classic "
    "console window, and run ridgescan there.",
    "ridgescan: * is kept as it is: its permissions cannot be read (error *), so they may keep it "
    "private, and a new one would have this folder's instead. Let this account read its "
    "permissions, or move it away, and the next capture replaces it.",
    "ridgescan: * is kept as it is: its permissions keep it private (they do not inherit from "
    "the folder), and they cannot be given to a new one here (error *). Move it away, or capture "
    "into a folder of your own.",
    "ridgescan: * could not be given its name back after a replace that failed half way: the "
    "previous one is kept whole as *, and the next start gives it its name back",
    "ridgescan: * cannot be looked up (*) after a replace that failed half way: the previous one "
    "is kept whole as *, and the next start settles it",
    "ridgescan: unit *: *",
    "ridgescan: the units cannot be listed: WinBioEnumBiometricUnits failed. hr = 0x*; the "
    "captures go on",
    "ridgescan: WinBioEnumBiometricUnits lists no unit",
    "ridgescan: * saved from unit *: * x * pixels; the sample declares *",
    "ridgescan: * saved from unit *, but not rawData.bin: * x * pixels; the sample declares *",
    "ridgescan: a capture from unit * not saved as *, only as rawData.bin: * x * pixels; the "
    "sample declares *",
    "ridgescan: a capture from unit * saved neither as * nor as rawData.bin: * x * pixels; the "
    "sample declares *",
    "ridgescan: a capture from unit * not saved: the platform handed over no sample",
    "ridgescan: the record of * is not saved as *: *",
    "ridgescan: a capture from unit * not saved: *",
};

// The stand-in's lines, each printed after "winbio: ".
const char* const kStandInLines[] = {
    "books: * sessions opened, * closed; * samples handed out, * freed; * unit lists handed out, "
    "* freed*",
    "the simulated sensor serves this run: its fingers are made up, and are no reader's "
    "(RIDGESCAN_SENSOR=sim, RIDGESCAN_SIM or RIDGESCAN_SIM_DELAY_MS asked for it)",
    "this build has no libfprint, so it serves no reader: install libfprint-2-dev, "
    "libglib2.0-dev and libgusb-dev, then configure and build again; RIDGESCAN_SENSOR=sim runs "
    "the simulated sensor, whose fingers are made up",
    "RIDGESCAN_SENSOR=* is not a sensor this build can serve (it serves: sim*",
    "RIDGESCAN_SIM: cannot parse step '*': *; the steps are *",
    "RIDGESCAN_SIM_DELAY_MS=* is not a number of milliseconds",
    "RIDGESCAN_READER=* names no reader: give a libfprint driver's name (aes3500) or a USB "
    "vendor:product in hexadecimal (08ff:5731)",
    "RIDGESCAN_READER=* matches none of the readers found: *",
    "the USB ids of * cannot be read from this libfprint, so RIDGESCAN_READER=* cannot pick it: "
    "name its driver instead",
    "unit * is * (driver *)",
    "cannot open sensor *: *",
    "no sensor would open (*): *",
    "no capture-capable sensor was found: libfprint lists only readers that match fingers on the "
    "chip and deliver no images: *",
    "no capture-capable sensor was found: libfprint lists no reader that delivers images (the "
    "reader is not plugged in, this libfprint does not support it, or it is a match-on-chip "
    "sensor, which delivers no images)",
    "capture: unit * (driver *): *",
    "capture: unit * (driver *): the sensor's image (* x *) cannot be delivered",
    "capture: * delivered an image too, after *: it is not saved, as every capture takes one "
    "image",
    "capture: * did not finish its cancelled capture within *: it is left out of later captures",
    "capture: no reader is left",
    "capture: * delivered an image after it was left out: it is not saved",
    "* holds only white space: it counts as unset",
    "RIDGESCAN_SIM=* is for the simulated sensor, and RIDGESCAN_SENSOR=fprint asks for the "
    "readers: it is not used",
    "RIDGESCAN_SIM_DELAY_MS=* is for the simulated sensor, and RIDGESCAN_SENSOR=fprint asks for "
    "the readers: it is not used",
    "RIDGESCAN_READER=* picks one of the readers, and the simulated sensor serves this run "
    "instead: it is not used",
    "*; the image of * answers the capture",
    "* did not open within *: it is left out",
    "* did not close within *: it is let go of as it is",
    "* has still not finished what it was cancelled in: it is let go of as it is",
    "WinBioFree(*): not a sample or a unit list this service handed out, or one already freed",
    "WinBioCloseSession(*): no such session is open",
};

// ridgescan-export's lines: those on its own, then those printed after "ridgescan-export: ".
const char* const kExportOwnLines[] = {
    "Usage: ridgescan-export [--out FOLDER] [--ppi N] [CAPTURE-FOLDER]",
    "Try 'ridgescan-export --help'.",
};
const char* const kExportLines[] = {
    "* captures in *",
    "* exported (* made, * up to date)",
    "* not exported: *",
    "1 capture declares no density: its PNG has none (--ppi N gives one)",
    "* captures declare no density: their PNGs have none (--ppi N gives one)",
    "* marked * ppi, as --ppi says (assumed)",
    "* cannot be read: *",
    "* not saved: *",
    "stopped: what was exported before stays; the manifest is not updated",
    "*: the names of its new files may not survive a power cut: *",
    "* of * captures",
    "unknown option *",
    "* needs a value",
    "--out needs a folder",
    "--ppi takes a whole number of pixels per inch from 1 to *, not \"*\"",
    "one capture folder at most: \"*\" and \"*\" given",
    "* has no data/ folder: name the folder ridgescan captured in",
    "* cannot be made: *",
    "* cannot be entered: *",
};

// How a quote of a line of the program's or the stand-in's begins.
const char* const kLineStarts[] = {
    "ridgescan-export: ",
    "Try 'ridgescan-export",
    "Usage: ridgescan-export",
    "WinBioOpenSession failed",
    "Calling WinBioCaptureSample",
    "Bad capture; reason",
    "WinBioCaptureSample failed",
    "Swipe processed",
    "Captured ",
    "Image resolution",
    "ridgescan: ",
    "winbio: ",
};

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Whether `quote` is a quote of `line`. In the line, `*` stands for a value the program puts
// there; in the quote, `*` for an ellipsis, fixed text of the line the quote leaves out. A quote
// may stop before the line's end, where it is the start of the line: after a fixed character of the
// line, not in a value, which could otherwise take whatever text a wrong quote goes on with.
bool quotes(std::string_view quote, std::string_view line) {
    const std::size_t n = quote.size();
    const std::size_t m = line.size();
    // state[i][j][inValue]: 0 unknown, 1 no, 2 yes.
    std::vector<char> state((n + 1) * (m + 1) * 2, 0);
    const auto restIsValues = [line](std::size_t j) {
        return line.substr(j).find_first_not_of('*') == std::string_view::npos;
    };
    auto meets = [&](auto& self, std::size_t i, std::size_t j, bool inValue) -> bool {
        char& known = state[(i * (m + 1) + j) * 2 + (inValue ? 1 : 0)];
        if (known != 0) {
            return known == 2;
        }
        bool ok = false;
        if (i == n) {
            ok = restIsValues(j) || (!inValue && j > 0 && line[j - 1] != '*');
        } else if (quote[i] == '*') {
            // What a quote leaves out is the line's fixed text: a value is never left out whole,
            // or a quote could leave out whatever tells two lines apart.
            ok = self(self, i + 1, j, false) ||
                 (j < m && line[j] != '*' && self(self, i, j + 1, false));
        } else if (j < m && line[j] == '*') {
            ok = self(self, i, j + 1, false) || self(self, i + 1, j, true);
        } else if (j < m) {
            ok = quote[i] == line[j] && self(self, i + 1, j + 1, false);
        }
        known = ok ? 2 : 1;
        return ok;
    };
    return meets(meets, 0, 0, false);
}

// Every line the program and the stand-in print, as patterns.
std::vector<std::string> printedLines() {
    std::vector<std::string> lines(std::begin(kProgramLines), std::end(kProgramLines));
    for (const char* line : kStandInLines) {
        lines.push_back(std::string("winbio: ") + line);
    }
    lines.insert(lines.end(), std::begin(kExportOwnLines), std::end(kExportOwnLines));
    for (const char* line : kExportLines) {
        lines.push_back(std::string("ridgescan-export: ") + line);
    }
    return lines;
}

std::string trimmedEnd(std::string text) {
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

// A quote as a pattern: an ellipsis at its end says only that the line goes on, one within it
// stands for what it leaves out.
std::string quotePattern(std::string quote) {
    for (const std::string_view ellipsis : {"\xe2\x80\xa6", "..."}) {
        if (quote.ends_with(ellipsis)) {
            quote = trimmedEnd(quote.substr(0, quote.size() - ellipsis.size()));
        }
        for (auto at = quote.find(ellipsis); at != std::string::npos; at = quote.find(ellipsis)) {
            quote.replace(at, ellipsis.size(), "*");
        }
    }
    return quote;
}

bool isLineQuote(std::string_view quote) {
    return std::any_of(std::begin(kLineStarts), std::end(kLineStarts),
                       [quote](const char* start) { return quote.starts_with(start); });
}

std::string trimmed(std::string text) {
    const auto notSpace = [](unsigned char c) { return std::isspace(c) == 0; };
    text.erase(text.begin(), std::find_if(text.begin(), text.end(), notSpace));
    text.erase(std::find_if(text.rbegin(), text.rend(), notSpace).base(), text.end());
    return text;
}

// A Markdown document's code: its spans (which may run over a line's end within a paragraph), and
// each line of its blocks (fenced or indented). `prose` gets the rest, for its links.
std::vector<std::string> markdownCode(const std::string& text, std::string* prose = nullptr) {
    std::vector<std::string> code;
    std::string paragraph;
    const auto endParagraph = [&] {
        static const std::regex span("(`+)([^`]+)\\1");
        std::string rest;
        auto from = paragraph.cbegin();
        for (std::sregex_iterator it(paragraph.begin(), paragraph.end(), span), end; it != end;
             ++it) {
            code.push_back((*it)[2].str());
            rest.append(from, (*it)[0].first);
            from = (*it)[0].second;
        }
        rest.append(from, paragraph.cend());
        if (prose != nullptr) {
            *prose += rest + "\n";
        }
        paragraph.clear();
    };
    std::istringstream lines(text);
    bool fenced = false;
    bool blankBefore = true;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("```")) {
            endParagraph();
            fenced = !fenced;
            continue;
        }
        if (fenced || (line.starts_with("    ") && blankBefore)) {
            code.push_back(trimmed(line));
            continue;
        }
        const bool blank = trimmed(line).empty();
        blankBefore = blank;
        // A table's row is a paragraph of its own.
        if (blank || line.starts_with("|")) {
            endParagraph();
        }
        if (!blank) {
            paragraph += (paragraph.empty() ? "" : " ") + trimmed(line);
        }
        if (line.starts_with("|")) {
            endParagraph();
        }
    }
    endParagraph();
    return code;
}

// What the Windows text quotes: its double-quoted texts, and its indented lines, each up to a
// gap of three spaces (its tables' second column).
std::vector<std::string> plainTextQuotes(const std::string& text) {
    std::vector<std::string> quotes;
    static const std::regex quoted("\"([^\"]+)\"");
    for (std::sregex_iterator it(text.begin(), text.end(), quoted), end; it != end; ++it) {
        quotes.push_back((*it)[1].str());
    }
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("  ")) {
            std::string quote = trimmed(line);
            quotes.push_back(trimmed(quote.substr(0, quote.find("   "))));
        }
    }
    return quotes;
}

// What the manual page sets in bold as a line of its own: the first argument of .B, .BR and
// .BI, with roff's escapes undone.
std::vector<std::string> manualQuotes(const std::string& text) {
    std::vector<std::string> quotes;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with(".B ") && !line.starts_with(".BR ") && !line.starts_with(".BI ")) {
            continue;
        }
        std::string rest = line.substr(line.find(' ') + 1);
        for (auto at = rest.find("\\-"); at != std::string::npos; at = rest.find("\\-")) {
            rest.replace(at, 2, "-");
        }
        for (auto at = rest.find("\\(dq"); at != std::string::npos; at = rest.find("\\(dq")) {
            rest.replace(at, 4, "\x01");  // a quotation mark within an argument, for now
        }
        std::string first;
        if (line.starts_with(".B ")) {
            first = rest;
            first.erase(std::remove(first.begin(), first.end(), '"'), first.end());
        } else if (rest.starts_with("\"")) {
            first = rest.substr(1, rest.find('"', 1) - 1);
        } else {
            first = rest.substr(0, rest.find(' '));
        }
        std::replace(first.begin(), first.end(), '\x01', '"');
        quotes.push_back(trimmed(first));
    }
    return quotes;
}

struct Document {
    fs::path path;
    std::vector<std::string> quotes;
};

std::vector<fs::path> markdownDocuments() {
    std::vector<fs::path> documents = {kSource / "README.md", kSource / "CONTRIBUTING.md"};
    for (const auto& entry : fs::directory_iterator(kSource / "docs")) {
        if (entry.path().extension() == ".md") {
            documents.push_back(entry.path());
        }
    }
    std::sort(documents.begin(), documents.end());
    return documents;
}

std::vector<Document> documents() {
    std::vector<Document> found;
    for (const fs::path& path : markdownDocuments()) {
        found.push_back({path, markdownCode(readText(path))});
    }
    for (const char* text : {"packaging/README-windows.txt", "packaging/README.Debian"}) {
        found.push_back({kSource / text, plainTextQuotes(readText(kSource / text))});
    }
    for (const char* page : {"docs/ridgescan.1", "docs/ridgescan-export.1"}) {
        found.push_back({kSource / page, manualQuotes(readText(kSource / page))});
    }
    return found;
}

// A string literal of the sources, those side by side joined, its escapes undone, with its file.
// They are listed file by file, each file's in their order there.
struct Literal {
    std::string text;
    std::size_t file;
};

std::vector<Literal> sourceLiterals() {
    std::vector<Literal> literals;
    std::size_t files = 0;
    for (const char* folder : {"app", "sample", "output", "platform", "export"}) {
        for (const auto& entry : fs::recursive_directory_iterator(kSource / folder)) {
            const std::string extension = entry.path().extension().string();
            if (extension != ".cpp" && extension != ".h") {
                continue;
            }
            const std::string code = readText(entry.path());
            const std::size_t file = files++;
            std::string joined;
            bool joining = false;  // only white space since the last literal's end
            for (std::size_t i = 0; i < code.size(); ++i) {
                if (code.compare(i, 2, "//") == 0) {
                    i = code.find('\n', i);
                    if (i == std::string::npos) {
                        break;
                    }
                } else if (code.compare(i, 2, "/*") == 0) {
                    i = code.find("*/", i + 2) + 1;
                } else if (code[i] == '\'') {
                    i += code[i + 1] == '\\' ? 3 : 2;
                    joining = false;
                } else if (code[i] == '"') {
                    if (!joining && !joined.empty()) {
                        literals.push_back({joined, file});
                        joined.clear();
                    }
                    for (++i; i < code.size() && code[i] != '"'; ++i) {
                        if (code[i] == '\\' && i + 1 < code.size()) {
                            ++i;
                            joined += code[i] == 'n' ? '\n' : code[i] == 't' ? '\t' : code[i];
                        } else {
                            joined += code[i];
                        }
                    }
                    joining = true;
                } else if (std::isspace(static_cast<unsigned char>(code[i])) == 0) {
                    joining = false;
                }
            }
            if (!joined.empty()) {
                literals.push_back({joined, file});
            }
        }
    }
    return literals;
}

// Whether `text` from `at` on is made of literals of one file joined end to start, as the code
// prints a line in parts: the first part may be the end of a literal (what stands before it in
// the line is a value), the last the start of one, every other part a whole literal. `file` is
// the file of the parts so far (SIZE_MAX before the first), `failed` the places already tried.
bool madeOfLiterals(const std::string& text, std::size_t at, const std::vector<Literal>& literals,
                    std::size_t file, std::set<std::pair<std::size_t, std::size_t>>& failed) {
    if (at == text.size()) {
        return true;
    }
    if (failed.count({at, file}) != 0) {
        return false;
    }
    const std::size_t left = text.size() - at;
    for (const Literal& literal : literals) {
        if (file != SIZE_MAX && literal.file != file) {
            continue;
        }
        const std::string& part = literal.text;
        // Where in the literal this part may start: anywhere for the first, else at its start.
        const std::size_t lastStart = file == SIZE_MAX ? part.size() : 1;
        for (std::size_t start = 0; start < lastStart && start < part.size(); ++start) {
            const std::size_t length = part.size() - start;
            if (length >= left) {
                if (part.compare(start, left, text, at, left) == 0) {
                    return true;  // the rest of the text begins this literal
                }
            } else if (text.compare(at, length, part, start, length) == 0 &&
                       madeOfLiterals(text, at + length, literals, literal.file, failed)) {
                return true;
            }
        }
    }
    failed.insert({at, file});
    return false;
}

TEST(Docs, EveryPrintedLineTheTableHoldsStandsInTheSources) {
    const auto literals = sourceLiterals();
    ASSERT_GT(literals.size(), 100u) << "no sources read from " << kSource;
    std::vector<std::string> table(std::begin(kProgramLines), std::end(kProgramLines));
    table.insert(table.end(), std::begin(kStandInLines), std::end(kStandInLines));
    table.insert(table.end(), std::begin(kExportOwnLines), std::end(kExportOwnLines));
    table.insert(table.end(), std::begin(kExportLines), std::end(kExportLines));
    for (const std::string& line : table) {
        std::size_t start = 0;
        for (std::size_t star = line.find('*');; star = line.find('*', start)) {
            const std::string fixed =
                line.substr(start, star == std::string::npos ? std::string::npos : star - start);
            std::set<std::pair<std::size_t, std::size_t>> failed;
            EXPECT_TRUE(fixed.empty() || madeOfLiterals(fixed, 0, literals, SIZE_MAX, failed))
                << "\"" << fixed << "\", of \"" << line << "\", is in no string of the sources";
            if (star == std::string::npos) {
                break;
            }
            start = star + 1;
        }
    }
}

// The parts of a unit's line and of a capture's that a data set parses are fixed words: the
// fields' names in their order, and the declaration's grammar. A quote is held to them; only the
// values (numbers, quoted texts, or an ellipsis in their place) vary. Empty where `quote`, a
// quote of such a line, holds to them, else what is wrong.
std::string fixedWordsFault(const std::string& quote) {
    const std::string value = R"((?:\d+|\.\.\.|\xe2\x80\xa6))";
    const std::string text = R"("(?:[^"\\]|\\.)*")";
    // The line's tail, without a closing ellipsis, which says only that the line goes on.
    const auto tail = [](std::string rest, bool& cut) {
        cut = false;
        for (const std::string_view ellipsis : {"\xe2\x80\xa6", "..."}) {
            if (rest.ends_with(ellipsis)) {
                rest = trimmedEnd(rest.substr(0, rest.size() - ellipsis.size()));
                cut = true;
            }
        }
        while (!rest.empty() && (rest.back() == ',' || rest.back() == ' ')) {
            rest.pop_back();
        }
        return rest;
    };
    static const std::regex unitStart(R"(^ridgescan: unit (?:\d+|\.\.\.|\xe2\x80\xa6): )");
    std::smatch m;
    if (std::regex_search(quote, m, unitStart)) {
        bool cut = false;
        const std::string rest = tail(quote.substr(m.length(0)), cut);
        if (rest == "its driver names nothing of it") {
            return {};
        }
        const std::vector<std::regex> fields = {
            std::regex("manufacturer " + text),
            std::regex("model " + text),
            std::regex("description " + text),
            std::regex("serial number " + text),
            std::regex("firmware " + value + R"(\.)" + value),
            std::regex("device instance id " + text),
            std::regex("sensor type (?:swipe|touch)"),
        };
        std::size_t next = 0;
        std::size_t at = 0;
        while (at < rest.size()) {
            bool matched = false;
            for (std::size_t f = next; f < fields.size() && !matched; ++f) {
                std::smatch field;
                const std::string remaining = rest.substr(at);
                if (std::regex_search(remaining, field, fields[f],
                                      std::regex_constants::match_continuous)) {
                    const std::size_t end = at + field.length(0);
                    if (end == rest.size() || rest.compare(end, 2, ", ") == 0) {
                        matched = true;
                        next = f + 1;
                        at = end == rest.size() ? end : end + 2;
                    }
                }
            }
            if (!matched) {
                return "its unit's fields from \"" + rest.substr(at) +
                       "\" are not the program's, in its order";
            }
        }
        return {};
    }
    const std::size_t declares = quote.find("; the sample declares ");
    if (declares == std::string::npos) {
        return {};
    }
    bool cut = false;
    const std::string rest = tail(quote.substr(declares + 22), cut);
    const std::string pair = value + " x " + value;
    const std::string inUnits = "(?:" + pair + " ppi|" + pair + R"( pixels per cm \()" + pair +
                                R"( ppi\)|)" + pair + " in scale units " + value +
                                R"( \(neither ppi nor pixels per cm\)))";
    const std::string density = "(?:" + inUnits + "|a density of " + inUnits +
                                R"(|no image density \(0\) but a scan resolution of )" + inUnits +
                                R"(|no density \(0\)))";
    const std::string compression =
        "(?:uncompressed|bit-packed|WSQ-compressed|JPEG-compressed|JPEG 2000-compressed|"
        "PNG-compressed|compressed by algorithm " +
        value + ")";
    const std::string after =
        "(?:; ridgescan saves only uncompressed 8-bit images: what is saved of this one is the " +
        pair +
        " bytes its image data starts with, not its image|; what is saved of it is its "
        "first image alone|; ridgescan saves only uncompressed 8-bit images, and this "
        "one's image data is shorter than " +
        pair + " bytes|; its " + pair + " bytes run past the end of its data block)";
    const std::regex whole(density + ", " + value + "-bit pixels, " + compression + "(?:, " +
                           value + " finger images)?(?:, " + value + " views)?" + after + "?");
    if (std::regex_match(rest, whole)) {
        return {};
    }
    // A quote cut short holds to the start of such a declaration.
    if (cut) {
        for (std::size_t end = rest.size(); end > 0; --end) {
            const std::string longer = rest.substr(0, end);
            if (std::regex_match(longer, std::regex(density)) ||
                std::regex_match(longer, std::regex(density + ", " + value + "-bit pixels(?:, " +
                                                    compression + ")?"))) {
                return end == rest.size() ? std::string() : "its declaration goes on wrongly";
            }
        }
    }
    return "its declaration \"" + rest + "\" is not in the program's words";
}

TEST(Docs, AQuotedUnitOrCaptureLineHasTheProgramsFieldNamesAndWords) {
    std::size_t checked = 0;
    for (const Document& document : documents()) {
        for (const std::string& quote : document.quotes) {
            if (!quote.starts_with("ridgescan: ")) {
                continue;
            }
            const std::string fault = fixedWordsFault(quote);
            checked += quote.find("; the sample declares ") != std::string::npos ||
                       quote.starts_with("ridgescan: unit ");
            EXPECT_EQ(fault, "") << document.path.lexically_relative(kSource).string()
                                 << " quotes \"" << quote << "\"";
        }
    }
    EXPECT_GE(checked, 5u) << "too few such quotes found to be checking anything";
    // The check itself: a field or word that is not the program's is caught; values are free.
    const struct {
        const char* quote;
        bool holds;
    } cases[] = {
        {R"(ridgescan: unit 1: manufacturer "Acme", model "FP-1", serial number "0042")", true},
        {R"(ridgescan: unit 1: model "…", description "…", device instance id "X\\Y", sensor type swipe)",
         true},
        {R"(ridgescan: unit 2: firmware 2.14, sensor type touch)", true},
        {R"(ridgescan: unit 1: its driver names nothing of it)", true},
        {R"(ridgescan: unit 1: maker "Acme", model "FP-1")", false},
        {R"(ridgescan: unit 1: name "FP-1")", false},
        {R"(ridgescan: unit 1: model "FP-1", manufacturer "Acme")", false},
        {R"(ridgescan: unit 1: sensor type press)", false},
        {"ridgescan: data/a.bmp saved from unit 1: 256 x 360 pixels; the sample declares 500 x 500 "
         "ppi, 8-bit pixels, uncompressed",
         true},
        {"ridgescan: data/a.bmp saved from unit 1: 4 x 3 pixels; the sample declares 118 x 197 "
         "pixels per cm (300 x 500 ppi), 16-bit pixels, WSQ-compressed, 2 views; ridgescan saves "
         "only uncompressed 8-bit images: what is saved of this one is the 4 x 3 bytes its image "
         "data starts with, not its image",
         true},
        {"ridgescan: data/a.bmp saved from unit 1: 4 x 3 pixels; the sample declares no density "
         "(0)...",
         true},
        {"ridgescan: data/a.bmp saved from unit 1: 256 x 360 pixels; the sample declares 500 ppi, "
         "8 bits a pixel, not compressed",
         false},
        {"ridgescan: data/a.bmp saved from unit 1: 256 x 360 pixels; the sample declares 500 x 500 "
         "ppi, 8-bit pixels, compressed",
         false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fixedWordsFault(c.quote).empty(), c.holds) << c.quote;
    }
}

TEST(Docs, EveryLineTheDocumentsQuoteIsOneTheProgramOrTheStandInPrints) {
    const auto printed = printedLines();
    std::size_t checked = 0;
    for (const Document& document : documents()) {
        for (const std::string& quote : document.quotes) {
            if (!isLineQuote(quote)) {
                continue;
            }
            ++checked;
            const std::string pattern = quotePattern(quote);
            const bool found = std::any_of(printed.begin(), printed.end(),
                                           [&](const auto& line) { return quotes(pattern, line); });
            EXPECT_TRUE(found) << document.path.lexically_relative(kSource).string() << " quotes \""
                               << quote << "\", which neither prints";
        }
    }
    EXPECT_GT(checked, 50u) << "too few quotes found to be checking anything";
}

// The headings of a Markdown document as links name them: lower case, without punctuation, a
// hyphen for each space.
std::set<std::string> anchorsOf(const fs::path& path) {
    std::set<std::string> anchors;
    std::istringstream lines(readText(path));
    bool fenced = false;
    for (std::string line; std::getline(lines, line);) {
        fenced = line.starts_with("```") ? !fenced : fenced;
        if (fenced || !line.starts_with("#")) {
            continue;
        }
        std::string anchor;
        for (const char c : trimmed(line.substr(line.find(' ') + 1))) {
            const auto byte = static_cast<unsigned char>(c);
            if (std::isalnum(byte) != 0) {
                anchor += static_cast<char>(std::tolower(byte));
            } else if (c == ' ' || c == '-' || c == '_') {
                anchor += c == ' ' ? '-' : c;
            }
        }
        anchors.insert(anchor);
    }
    return anchors;
}

TEST(Docs, EveryLinkBetweenTheDocumentsResolves) {
    static const std::regex link("\\]\\(([^)\\s]+)\\)");
    std::size_t checked = 0;
    for (const fs::path& path : markdownDocuments()) {
        std::string prose;
        markdownCode(readText(path), &prose);
        for (std::sregex_iterator it(prose.begin(), prose.end(), link), end; it != end; ++it) {
            const std::string target = (*it)[1].str();
            if (target.starts_with("http://") || target.starts_with("https://") ||
                target.starts_with("mailto:")) {
                continue;
            }
            ++checked;
            const std::size_t hash = target.find('#');
            const std::string file = target.substr(0, hash);
            const fs::path resolved = file.empty() ? path : path.parent_path() / file;
            const std::string where = path.lexically_relative(kSource).string() + ": " + target;
            if (!fs::exists(resolved)) {
                ADD_FAILURE() << where << ": no such file";
                continue;
            }
            if (hash != std::string::npos) {
                EXPECT_EQ(anchorsOf(resolved).count(target.substr(hash + 1)), 1u)
                    << where << ": no such heading";
            }
        }
    }
    EXPECT_GT(checked, 20u) << "too few links found to be checking anything";
}

// --- Facts that several documents carry --------------------------------------------------------

enum class Format { Markdown, Roff, Plain };

Format formatOf(const fs::path& path) {
    if (path.extension() == ".md") {
        return Format::Markdown;
    }
    return path.extension() == ".1" ? Format::Roff : Format::Plain;
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// The arguments of a roff request, quoted ones as one.
std::vector<std::string> roffArguments(std::string_view rest) {
    std::vector<std::string> arguments;
    std::size_t i = 0;
    while (i < rest.size()) {
        if (rest[i] == ' ') {
            ++i;
        } else if (rest[i] == '"') {
            const std::size_t end = rest.find('"', i + 1);
            arguments.emplace_back(rest.substr(i + 1, end - i - 1));
            i = end == std::string_view::npos ? rest.size() : end + 1;
        } else {
            const std::size_t end = std::min(rest.find(' ', i), rest.size());
            arguments.emplace_back(rest.substr(i, end - i));
            i = end;
        }
    }
    return arguments;
}

// A manual page's text as it reads: its comments and layout requests dropped, the arguments of
// its font requests as they are set (alternating ones side by side, .B's and .I's apart), its
// escapes undone.
std::string roffText(const std::string& text) {
    std::string out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(".\\\"") || line.starts_with("'\\\"")) {
            continue;
        }
        if (line.starts_with(".")) {
            const std::size_t space = line.find(' ');
            const std::string request =
                line.substr(1, space == std::string::npos ? space : space - 1);
            const auto arguments = roffArguments(
                space == std::string::npos ? "" : std::string_view(line).substr(space));
            std::string joined;
            if (request == "B" || request == "I") {
                for (const std::string& argument : arguments) {
                    joined += (joined.empty() ? "" : " ") + argument;
                }
            } else if (request.size() == 2 &&
                       std::string("BIR").find(request[0]) != std::string::npos &&
                       std::string("BIR").find(request[1]) != std::string::npos) {
                for (const std::string& argument : arguments) {
                    joined += argument;
                }
            } else {
                continue;  // layout: .TP, .PP, .SH, .nf, .fi, ...
            }
            line = joined;
        }
        out += line + "\n";
    }
    for (const char* font : {"\\fB", "\\fI", "\\fR", "\\fP", "\\&"}) {
        replaceAll(out, font, "");
    }
    replaceAll(out, "\\-", "-");
    replaceAll(out, "\\(dq", "\"");
    replaceAll(out, "\\(em", "\xe2\x80\x94");
    replaceAll(out, "\\e", "\\");
    return out;
}

// A document's words as a reader reads them, whatever its format: its markup dropped (Markdown's
// links as their text, its code marks, emphasis and table bars; roff's requests and escapes),
// quotation marks and backslashes made plain (a Windows path's "data\" is "data/"), lower case,
// and without the stop, comma or colon that ends a word where a sentence goes on around a fact.
std::vector<std::string> wordsOf(const std::string& text, Format format) {
    std::string plain = format == Format::Roff ? roffText(text) : text;
    if (format == Format::Markdown) {
        static const std::regex link("\\[([^\\]]*)\\]\\([^)]*\\)");
        plain = std::regex_replace(plain, link, "$1");
        replaceAll(plain, "\\|", "|");
    }
    std::vector<std::string> words;
    std::string word;
    const auto endWord = [&] {
        while (!word.empty() && (word.back() == '.' || word.back() == ',' || word.back() == ';' ||
                                 word.back() == ':')) {
            word.pop_back();
        }
        if (!word.empty()) {
            words.push_back(word);
        }
        word.clear();
    };
    for (const char c : plain) {
        if (c == '`' || c == '*' || c == '|' || c == '"') {
            continue;
        }
        if (std::isspace(static_cast<unsigned char>(c)) != 0) {
            endWord();
            continue;
        }
        word += c == '\\' ? '/' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    endWord();
    return words;
}

// A fact several documents carry: docs/facts/NAME.txt, whose first line names them ("in:" and
// their paths from the top of the source tree) and the rest is the fact, written once.
struct Fact {
    std::string name;
    std::vector<fs::path> documents;
    std::string text;
};

std::vector<Fact> facts() {
    std::vector<Fact> found;
    for (const auto& entry : fs::directory_iterator(kSource / "docs/facts")) {
        if (entry.path().extension() != ".txt") {
            continue;
        }
        const std::string text = readText(entry.path());
        const std::size_t end = text.find('\n');
        Fact fact{entry.path().stem().string(), {}, text.substr(end + 1)};
        std::istringstream header(text.substr(0, end));
        std::string word;
        header >> word;
        EXPECT_EQ(word, "in:") << entry.path() << " does not name its documents";
        while (header >> word) {
            fact.documents.push_back(kSource / word);
        }
        found.push_back(std::move(fact));
    }
    std::sort(found.begin(), found.end(),
              [](const Fact& a, const Fact& b) { return a.name < b.name; });
    return found;
}

// Whether `words` holds `part`, word for word, somewhere.
bool holds(const std::vector<std::string>& words, const std::vector<std::string>& part) {
    return !part.empty() &&
           std::search(words.begin(), words.end(), part.begin(), part.end()) != words.end();
}

TEST(Docs, EveryFactSeveralDocumentsCarryIsInEachAsItIsWrittenOnce) {
    const auto all = facts();
    EXPECT_GE(all.size(), 9u) << "the shared facts are in docs/facts";
    for (const Fact& fact : all) {
        SCOPED_TRACE(fact.name);
        EXPECT_GE(fact.documents.size(), 2u) << "a fact one document carries is that one's own";
        const auto words = wordsOf(fact.text, Format::Plain);
        ASSERT_FALSE(words.empty());
        for (const fs::path& document : fact.documents) {
            ASSERT_TRUE(fs::exists(document)) << document;
            EXPECT_TRUE(holds(wordsOf(readText(document), formatOf(document)), words))
                << document.lexically_relative(kSource).string() << " does not say docs/facts/"
                << fact.name << ".txt as it stands there";
        }
    }
}

// What marks a fact as written in a document: eight of its words in a row, or one of its figures
// of four digits and more (16,000). A document its "in:" line does not name holds none of them:
// it links to one that says the fact instead, or is named there and says it whole.
std::vector<std::string> restatementsIn(const std::vector<std::string>& document,
                                        const std::vector<std::string>& fact) {
    constexpr std::size_t kRun = 8;
    static const std::regex figure("\\d{1,3}(,\\d{3})+|\\d{4,}");
    std::vector<std::string> found;
    for (std::size_t i = 0; i + kRun <= fact.size(); ++i) {
        const std::vector<std::string> run(fact.begin() + static_cast<std::ptrdiff_t>(i),
                                           fact.begin() + static_cast<std::ptrdiff_t>(i + kRun));
        if (holds(document, run)) {
            std::string text;
            for (const std::string& word : run) {
                text += (text.empty() ? "" : " ") + word;
            }
            found.push_back(text);
        }
    }
    for (const std::string& word : fact) {
        if (std::regex_match(word, figure) &&
            std::find(document.begin(), document.end(), word) != document.end()) {
            found.push_back(word);
        }
    }
    return found;
}

std::vector<fs::path> everyDocument() {
    std::vector<fs::path> all = markdownDocuments();
    for (const char* other : {"packaging/README-windows.txt", "packaging/README.Debian",
                              "docs/ridgescan.1", "docs/ridgescan-export.1"}) {
        all.push_back(kSource / other);
    }
    return all;
}

TEST(Docs, AFactIsInNoDocumentItsLineDoesNotName) {
    for (const Fact& fact : facts()) {
        SCOPED_TRACE(fact.name);
        const auto words = wordsOf(fact.text, Format::Plain);
        for (const fs::path& document : everyDocument()) {
            if (std::find(fact.documents.begin(), fact.documents.end(), document) !=
                fact.documents.end()) {
                continue;
            }
            for (const std::string& restated :
                 restatementsIn(wordsOf(readText(document), formatOf(document)), words)) {
                ADD_FAILURE() << document.lexically_relative(kSource).string() << " says \""
                              << restated << "\" of docs/facts/" << fact.name
                              << ".txt: name it on the fact's line, or link to one that says it";
            }
        }
    }
    // The check itself: a run of eight words, or a figure, is found; seven words are not.
    const auto fact = wordsOf(
        "A FAT32 folder holds at most 65,534 entries and a capture's long "
        "name takes four",
        Format::Plain);
    EXPECT_EQ(restatementsIn(wordsOf("it holds at most 65,534 entries", Format::Plain), fact),
              std::vector<std::string>{"65,534"});
    EXPECT_EQ(
        restatementsIn(
            wordsOf("so: entries and a capture's long name takes four.", Format::Markdown), fact),
        std::vector<std::string>{"entries and a capture's long name takes four"});
    EXPECT_TRUE(restatementsIn(wordsOf("and a capture's long name takes four", Format::Plain), fact)
                    .empty());
}

// The comparison itself: each format's markup is no part of the words, and a word changed, left
// out or added is.
TEST(Docs, AFactIsFoundWhateverTheFormatButNotChanged) {
    const std::string fact = "Bad capture; reason: n | the sensor rejected the swipe; the run ends";
    const auto words = wordsOf(fact, Format::Plain);
    struct Case {
        const char* text;
        Format format;
        bool holds;
    };
    const Case cases[] = {
        {"| `Bad capture; reason: `*n* | the sensor rejected the swipe; the run ends |",
         Format::Markdown, true},
        {".TP\n.BI \"Bad capture; reason: \" n\nthe sensor rejected the swipe; the run ends\n",
         Format::Roff, true},
        {"  Bad capture; reason: N      the sensor rejected the\n"
         "                              swipe; the run ends\n",
         Format::Plain, true},
        {"| `Bad capture; reason: `*n* | the sensor rejected a swipe; the run ends |",
         Format::Markdown, false},
        {".BI \"Bad capture; reason: \" n\nthe sensor rejected the swipe, and the run ends\n",
         Format::Roff, false},
        {"Bad capture; reason: n the sensor rejected the swipe;", Format::Plain, false},
        {"[Bad capture](x.md); reason: n | the sensor rejected the swipe; the run ends",
         Format::Markdown, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(holds(wordsOf(c.text, c.format), words), c.holds) << c.text;
    }
}

// The manual page of a build from the source names that build's stand-in and rule file, where a
// user of the build finds them; the one installed names the package's, and nothing of a build.
TEST(Docs, EachManualPageNamesThePathsOfWhatItCameWith) {
    const std::string built = readText(RIDGESCAN_BUILD_MAN);
    const std::string installed = readText(RIDGESCAN_INSTALLED_MAN);
    const fs::path buildStandIn = fs::path(RIDGESCAN_BUILD_STANDIN).parent_path();
    ASSERT_FALSE(built.empty());
    ASSERT_FALSE(installed.empty());
    EXPECT_NE(built.find(".IR " + buildStandIn.string() + " ):"), std::string::npos) << built;
    EXPECT_EQ(built.find(RIDGESCAN_INSTALLED_STANDIN_DIR), std::string::npos);
    EXPECT_NE(installed.find(std::string(".IR ") + RIDGESCAN_INSTALLED_STANDIN_DIR + " ):"),
              std::string::npos);
    EXPECT_NE(
        installed.find(std::string(RIDGESCAN_INSTALLED_STANDIN_DIR) +
                       "/make\\-sensor\\-rules /etc/udev/rules.d/70\\-ridgescan\\-sensor.rules"),
        std::string::npos)
        << "the installed manual page does not give the package's command for the rule file";
    const fs::path build = buildStandIn.parent_path();
    EXPECT_EQ(installed.find(build.string()), std::string::npos)
        << "the installed manual page names the build tree";
    EXPECT_EQ(installed.find(kSource.string()), std::string::npos)
        << "the installed manual page names the source tree";
}

// The check itself: a quote is of a line where it is the line, with its values, or its start,
// stopping in the line's fixed text; an ellipsis stands for what it leaves out.
TEST(Docs, AQuoteIsOfALineWhereItIsTheLineOrItsStart) {
    const struct {
        const char* quote;
        const char* line;
        bool meet;
    } cases[] = {
        {"Image resolution: 256 x 360", "Image resolution: * x *", true},
        {"Swipe processed", "Swipe processed - Unit ID: *", true},
        {"ridgescan: this terminal (Windows Terminal) cannot take the focus, ...",
         "ridgescan: this terminal (Windows Terminal) cannot take the focus for ridgescan, and *",
         false},
        {"ridgescan: this terminal (Windows Terminal) cannot take the focus",
         "ridgescan: this terminal (Windows Terminal) cannot take the focus for ridgescan, and *",
         true},
        {"winbio: capture: unit 1: 256 x 256, no pixel density reported by the reader",
         "winbio: capture: unit * (driver *): * x *", false},
        {"Captured 92272 bytes.", "Captured * bytes.", true},
        {"Captured 92272 octets.", "Captured * bytes.", false},
        {"Captured 92272", "Captured * bytes.", false},
        {"Calling WinBioCaptureSample - Swipe sensor...",
         "Calling WinBioCaptureSample - Swipe sensor...", true},
        {"ridgescan: rawData.bin is kept", "ridgescan: * is kept as it is: *", true},
        {"winbio: capture: unit 2, ... did not finish its cancelled capture",
         "winbio: capture: * did not finish its cancelled capture within *: *", true},
        {"winbio: capture: unit 2, ... did not finish its cancelled capture",
         "winbio: capture: unit * (driver *): *", false},
        {"winbio: RIDGESCAN_SIM: cannot parse step 'x': 'x' is not a step; the steps are ...",
         "winbio: RIDGESCAN_SIM: cannot parse step '*': *; the steps are *", true},
        {"winbio: unit 1 is AuthenTec AES3500 (driver aes3500)", "winbio: unit * is * (driver *)",
         true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quotes(quotePattern(c.quote), c.line), c.meet) << c.quote;
    }
}

// The Windows loop, checked by its text, as no PowerShell runs here (Wine's is a stub that runs
// nothing): each check is what would break it on a lab PC.
TEST(WindowsLoop, HoldsUpUnderAnyScriptPolicyInAnyFolderByItsTextAsNoPowerShellRunsHere) {
    const std::string text = readText(kSource / "packaging" / "loop.cmd");
    ASSERT_FALSE(text.empty());
    std::string run;  // the line that starts PowerShell
    for (std::istringstream lines(text); std::getline(lines, run);) {
        if (run.find("powershell") != std::string::npos && !run.starts_with("rem ")) {
            break;
        }
    }
    ASSERT_FALSE(run.empty());
    const std::string psBinary =
        "\"%SystemRoot%\\System32\\WindowsPowerShell\\v1.0\\powershell.exe\"";
    const std::size_t command = run.find(" -Command \"");
    ASSERT_NE(command, std::string::npos) << "a script file would fall under the policy: " << run;
    const std::string loop = run.substr(command + 11);
    const struct {
        const char* breaks;
        bool holds;
    } checks[] = {
        {"a folder of non-ASCII letters (cmd reads a batch file in the OEM code page)",
         std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; })},
        {"a copy not in the captures folder: ridgescan.exe found beside the batch file",
         text.find("set \"RIDGESCAN_EXE=%~dp0ridgescan.exe\"") != std::string::npos},
        {"a powershell.exe planted in the captures folder, which cmd searches first",
         run.starts_with(psBinary + " ")},
        {"a profile that changes what the loop does",
         run.find(" -NoProfile ") != std::string::npos},
        {"a script policy: no -File and no script of its own",
         run.find("-File") == std::string::npos && text.find(".ps1") == std::string::npos},
        {"an apostrophe or a space in the folder: its path reaches PowerShell by the environment",
         loop.find("& $env:RIDGESCAN_EXE ") != std::string::npos &&
             loop.find('%') == std::string::npos},
        {"a double quote inside the command, which ends cmd's quoting",
         loop.find('"') == loop.size() - 1},
        {"brackets in the file name read as a wildcard",
         loop.find("-LiteralPath 'session.txt'") != std::string::npos},
        {"the loop carrying on after a failure other than a rejected swipe, or stopping at one",
         loop.find("while ($last -like 'Bad capture; reason: *')") != std::string::npos},
        {"a bracket in the folder's name closing the block of the missing-program message",
         text.find("in \"%~dp0\"") != std::string::npos},
    };
    for (const auto& check : checks) {
        EXPECT_TRUE(check.holds) << "loop.cmd breaks on " << check.breaks << ":\n" << text;
    }
    // The words it waits for are the program's.
    EXPECT_NE(std::ranges::find(kProgramLines, std::string_view("Bad capture; reason: *")),
              std::end(kProgramLines));
}

}  // namespace

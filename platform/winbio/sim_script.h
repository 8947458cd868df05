#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "winbio/sample_record.h"

namespace winbio_standin {

// One capture cycle of the simulated sensor.
struct SimStep {
    enum class Kind { Finger, NoSample, Bad, Fail, OpenFail, Truncated, Blank, Wait };
    Kind kind = Kind::Finger;
    bool defaultSize = true;  // `finger` without a size
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint32_t value = 0;  // reject detail for Bad, status for Fail and OpenFail
    DeclaredFormat format;    // what the record of an image declares

    bool operator==(const SimStep&) const = default;
};

struct SimScriptEntry {
    SimStep step;
    std::uint64_t repeat = 1;
};

struct SimScriptParse {
    std::vector<SimScriptEntry> entries;
    bool ok = true;
    std::string badStep;  // when not ok: the first step that did not parse, as written
    std::string why;      // and what is wrong with it
};

// Parses "step[/declared]...[*N],..." (see the docs for the steps): each step with an image
// may declare another density, depth, compression or count of views than 500 ppi, 8-bit,
// uncompressed and one view. An empty text is an empty script.
SimScriptParse parseSimScript(std::string_view text);

// Hands out the script's steps in order, one per call.
class SimScript {
  public:
    explicit SimScript(std::vector<SimScriptEntry> entries) : entries_(std::move(entries)) {}
    std::optional<SimStep> next();

  private:
    std::vector<SimScriptEntry> entries_;
    std::size_t entry_ = 0;
    std::uint64_t used_ = 0;
};

}  // namespace winbio_standin

// Any text as RIDGESCAN_SIM: the parser must accept or name a bad step, never crash, and what it
// accepts must hand out its steps in order.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "winbio/sim_script.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace winbio_standin;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    SimScriptParse parsed = parseSimScript(text);
    if (!parsed.ok) {
        if (!parsed.entries.empty() || text.find(parsed.badStep) == std::string_view::npos) {
            __builtin_trap();
        }
        return 0;
    }
    const auto entries = parsed.entries;
    SimScript script(std::move(parsed.entries));
    std::size_t entry = 0;
    std::uint64_t used = 0;
    for (int i = 0; i < 1000; ++i) {
        const auto step = script.next();
        while (entry < entries.size() && used == entries[entry].repeat) {
            ++entry;
            used = 0;
        }
        if (entry == entries.size()) {
            if (step) {
                __builtin_trap();
            }
            break;
        }
        if (!step || !(*step == entries[entry].step)) {
            __builtin_trap();
        }
        ++used;
    }
    return 0;
}

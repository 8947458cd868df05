#include "output/raw_dump.h"

#include <cstdint>
#include <span>
#include <string>

#include "output/output_file.h"

bool writeRawDump(std::span<const std::uint8_t> rawPixels) {
    OutputFile file(kRawDumpPath);
    file.write(rawPixels.data(), rawPixels.size());
    file.close();
    return file.saved();
}

bool isRawDumpName(const std::string& name) {
    return name == kRawDumpPath;
}

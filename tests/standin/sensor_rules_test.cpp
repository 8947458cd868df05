// The udev rule file the build makes from the installed libfprint's list of USB ids: every image
// reader of that list is in it, no match-on-chip reader is, and every line is a whole rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>

namespace {

// libfprint's drivers whose readers match on the chip and deliver no images.
const std::set<std::string> kMatchOnChip = {"synaptics", "goodixmoc", "fpcmoc", "elanmoc",
                                            "upekts"};

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The hwdb's USB ids ("vvvv:pppp"), by the driver whose section lists them.
std::map<std::string, std::set<std::string>> hwdbIds() {
    std::map<std::string, std::set<std::string>> ids;
    std::ifstream in(RIDGESCAN_FPRINT_HWDB);
    const std::regex section("# Supported by libfprint driver (\\w+)");
    const std::regex usb("usb:v([0-9A-Fa-f]{4})p([0-9A-Fa-f]{4})\\*");
    std::string driver;
    std::smatch m;
    for (std::string line; std::getline(in, line);) {
        if (std::regex_match(line, m, section)) {
            driver = m[1];
        } else if (line.starts_with("#")) {
            driver.clear();
        } else if (!driver.empty() && std::regex_match(line, m, usb)) {
            ids[driver].insert(lower(m[1].str() + ":" + m[2].str()));
        }
    }
    return ids;
}

TEST(SensorRules, EveryImageReaderOfLibfprintsListAndNoMatchOnChipOne) {
    std::ifstream in(RIDGESCAN_SENSOR_RULES);
    ASSERT_TRUE(in) << RIDGESCAN_SENSOR_RULES;
    const std::regex rule(
        R"re(SUBSYSTEM=="usb", ENV\{DEVTYPE\}=="usb_device", ATTR\{idVendor\}=="([0-9a-f]{4})", )re"
        R"re(ATTR\{idProduct\}=="([0-9a-f]{4})", MODE="0660", GROUP="plugdev", TAG\+="uaccess")re");
    std::set<std::string> granted;
    std::smatch m;
    std::size_t number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        SCOPED_TRACE("line " + std::to_string(number) + ": " + line);
        if (line.empty()) {
            continue;
        }
        if (line.starts_with("#")) {
            // Nothing commented out for a user to find and enable.
            EXPECT_EQ(line.find("ATTR{"), std::string::npos);
            continue;
        }
        ASSERT_TRUE(std::regex_match(line, m, rule)) << "not a whole rule";
        EXPECT_TRUE(granted.insert(m[1].str() + ":" + m[2].str()).second) << "listed twice";
    }

    const auto ids = hwdbIds();
    ASSERT_TRUE(ids.count("aes3500") != 0 && ids.count("goodixmoc") != 0)
        << "libfprint's list has changed: " << RIDGESCAN_FPRINT_HWDB;
    std::size_t imageReaders = 0;
    for (const auto& [driver, driverIds] : ids) {
        const bool image = kMatchOnChip.count(driver) == 0;
        for (const std::string& id : driverIds) {
            EXPECT_EQ(granted.count(id), image ? 1u : 0u) << driver << " " << id;
        }
        imageReaders += image ? driverIds.size() : 0;
    }
    EXPECT_EQ(granted.size(), imageReaders) << "a reader that libfprint's list does not give";
    // A few by name: the AES3500 in, a Goodix and a Synaptics match-on-chip reader out.
    EXPECT_EQ(granted.count("08ff:5731"), 1u);
    EXPECT_EQ(granted.count(*ids.at("goodixmoc").begin()), 0u);
    EXPECT_EQ(granted.count(*ids.at("synaptics").begin()), 0u);
}

}  // namespace

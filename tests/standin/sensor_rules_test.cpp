// The udev rule file the build makes from the installed libfprint's list of USB ids: how that
// list is read and sorted, on made-up lists; then the file the build made, against the
// installed libfprint's list and its drivers.
#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "udev/fprint_drivers.h"
#include "udev/sensor_rules.h"

namespace {

using sensor_rules::Drivers;
using sensor_rules::makeRules;
using sensor_rules::readHwdb;

// The two raw strings join into one pattern, and regex_match needs it to cover the whole line, so
// a rule with anything before or after it fails. The id groups take lower-case hex digits only: a
// rule copying 08FF from the list unchanged would not match. Group 1 is the vendor, group 2 the
// product.
const std::regex kRule(
    R"re(SUBSYSTEM=="usb", ENV\{DEVTYPE\}=="usb_device", ATTR\{idVendor\}=="([0-9a-f]{4})", )re"
    R"re(ATTR\{idProduct\}=="([0-9a-f]{4})", MODE="0660", GROUP="plugdev", TAG\+="uaccess")re");

// The readers a rule file grants ("vvvv:pppp"), each line checked: a whole rule, a comment with
// nothing commented out for a user to find and enable, or empty.
std::set<std::string> granted(std::istream& in) {
    std::set<std::string> ids;
    // Holds iterators into the current line, so its groups are read before the next getline
    // changes that string.
    std::smatch m;
    std::size_t number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        SCOPED_TRACE("line " + std::to_string(number) + ": " + line);
        if (line.empty()) {
            continue;
        }
        if (line.starts_with("#")) {
            EXPECT_EQ(line.find("ATTR{"), std::string::npos);
            continue;
        }
        // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a
        // value. After a failed match both groups are empty, so ":" goes into the set and the
        // caller's comparison fails as well.
        EXPECT_TRUE(std::regex_match(line, m, kRule)) << "not a whole rule";
        // The set would swallow a repeated id, so the duplicate is caught here, by insert
        // reporting that nothing was added.
        EXPECT_TRUE(ids.insert(m[1].str() + ":" + m[2].str()).second) << "listed twice";
    }
    return ids;
}

// One made-up list and what it must give. The driver names are in vectors, so their order and any
// repeats count in the comparison; the granted ids are a set, their order in the rule file being
// free.
struct HwdbCase {
    const char* name;
    std::string hwdb;
    std::set<std::string> granted;
    std::vector<std::string> noImage;
    std::vector<std::string> unknown;
};

TEST(SensorRules, EachKindOfSectionOfLibfprintsListIsSortedAndNoneDroppedSilently) {
    // The key here is upektcimg while a list below writes upektc_img and still expects its ids
    // granted, so the lookup must bring the two spellings together.
    const Drivers drivers{{"aes3500", "upektcimg", "vfs5011"}, {"goodixmoc", "synaptics"}};
    // Shared by several cases. The vendor is written 08FF here and expected as 08ff, so the
    // digits' case has to be folded on the way to a rule.
    const std::string image =
        "# Supported by libfprint driver aes3500\n"
        "usb:v08FFp5731*\n"
        " ID_AUTOSUSPEND=1\n"
        " ID_PERSIST=0\n";
    // The unsupported-devices case shows why a heading must end the section before it: its ids
    // directly follow that heading, and if aes3500's section were still open, 04f3:0903 and
    // 138a:0090 would be granted as image readers.
    const std::vector<HwdbCase> cases = {
        {"an image driver's section", image, {"08ff:5731"}, {}, {}},
        {"a match-on-chip driver's section",
         "# Supported by libfprint driver goodixmoc\nusb:v27C6p5110*\nusb:v27C6p6496*\n"
         " ID_AUTOSUSPEND=1\n",
         {},
         {"goodixmoc"},
         {}},
        {"the list of known unsupported devices after a section",
         image + "\n# Known unsupported devices\nusb:v04F3p0903*\nusb:v138Ap0090*\n"
                 " ID_AUTOSUSPEND=1\n",
         {"08ff:5731"},
         {},
         {}},
        {"a driver this libfprint does not register",
         "# Supported by libfprint driver focaltech_moc\nusb:v2808p9338*\n" + image,
         {"08ff:5731"},
         {},
         {"focaltech_moc"}},
        {"CRLF line ends and hex digits of both cases",
         "# Supported by libfprint driver upektc_img\r\nusb:v147Ep2016*\r\n"
         "usb:v147ep2020*\r\n ID_AUTOSUSPEND=1\r\n",
         {"147e:2016", "147e:2020"},
         {},
         {}},
        {"sections of every kind in one list",
         "# SPDX-License-Identifier: LGPL-2.1-or-later\n"
         "# This file has been generated using fprint-list-udev-hwdb with all drivers enabled\n\n" +
             image +
             "\n# Supported by libfprint driver synaptics\nusb:v06CBp00BD*\n"
             "\n# Supported by libfprint driver vfs5011\nusb:v138Ap0010*\nusb:v138Ap0011*\n"
             "\n# Supported by libfprint driver realtek\nusb:v0BDAp5813*\n"
             "\n# Known unsupported devices\nusb:v0A5Cp5801*\n",
         {"08ff:5731", "138a:0010", "138a:0011"},
         {"synaptics"},
         {"realtek"}},
    };
    for (const HwdbCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::istringstream hwdb(c.hwdb);
        const auto rules = makeRules(readHwdb(hwdb), drivers, "1.94.0");
        std::istringstream text(rules.text);
        EXPECT_EQ(granted(text), c.granted);
        // The count is kept apart from the text, so it is compared too: three ids in the last case
        // must give 3.
        EXPECT_EQ(rules.readers, c.granted.size());
        EXPECT_EQ(rules.noImage, c.noImage);
        EXPECT_EQ(rules.unknown, c.unknown);
        // What is left out is named in the file too.
        for (const std::string& driver : c.unknown) {
            EXPECT_NE(rules.text.find("not registered by this libfprint: " + driver),
                      std::string::npos);
        }
    }
}

TEST(SensorRules, EveryImageReaderOfLibfprintsListAndNoMatchOnChipOne) {
    std::ifstream in(RIDGESCAN_SENSOR_RULES);
    // A file that did not open would read as an empty one, so the test stops here instead of
    // reporting each reader as missing.
    ASSERT_TRUE(in) << RIDGESCAN_SENSOR_RULES;
    const std::set<std::string> ids = granted(in);

    // Binary mode hands the line ends to readHwdb as they stand in the file.
    std::ifstream hwdb(RIDGESCAN_FPRINT_HWDB, std::ios::binary);
    ASSERT_TRUE(hwdb) << RIDGESCAN_FPRINT_HWDB;
    const auto sections = readHwdb(hwdb);
    const Drivers drivers = sensor_rules::registeredDrivers();
    std::set<std::string> expected;
    std::set<std::string> seen;
    for (const auto& section : sections) {
        const bool image = drivers.image.contains(sensor_rules::driverKey(section.driver));
        seen.insert(section.driver);
        for (const auto& id : section.ids) {
            const std::string usb = id.vendor + ":" + id.product;
            // Checks both directions for each listed id: an image driver's must be granted, any
            // other driver's must not. An id listed under drivers of both kinds would fail one of
            // the two.
            EXPECT_EQ(ids.count(usb), image ? 1u : 0u) << section.driver << " " << usb;
            if (image) {
                expected.insert(usb);
            }
        }
    }
    // The loop looks up only ids from the list; comparing whole sets also finds a rule whose id
    // the list does not have.
    EXPECT_EQ(ids, expected) << "a reader that libfprint's list does not give";
    // A few that every libfprint so far has: the AES3500 in, a Goodix and a Synaptics
    // match-on-chip reader out.
    ASSERT_TRUE(seen.contains("aes3500") && seen.contains("goodixmoc") &&
                seen.contains("synaptics"))
        << "libfprint's list has changed: " << RIDGESCAN_FPRINT_HWDB;
    EXPECT_EQ(ids.count("08ff:5731"), 1u);
    for (const auto& section : sections) {
        if (section.driver == "goodixmoc" || section.driver == "synaptics") {
            // The loop above takes drivers.image as given and would agree with a wrong sorting.
            // These two drivers are named outright, so a match-on-chip driver registered as an
            // image one is noticed.
            EXPECT_TRUE(drivers.noImage.contains(sensor_rules::driverKey(section.driver)));
            EXPECT_EQ(ids.count(section.ids.front().vendor + ":" + section.ids.front().product),
                      0u);
        }
    }
}

}  // namespace

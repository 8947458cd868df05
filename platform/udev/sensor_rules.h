// The udev rule file for libfprint's image readers, made from libfprint's list of the USB ids it
// supports (its hwdb file) and from which of its drivers take images.
#pragma once

#include <cstddef>
#include <istream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace sensor_rules {

struct UsbId {
    std::string vendor;   // four lowercase hexadecimal digits
    std::string product;  // the same

    bool operator==(const UsbId&) const = default;
};

// One "# Supported by libfprint driver NAME" section of the hwdb, with its readers' ids.
struct HwdbSection {
    std::string driver;
    std::vector<UsbId> ids;
};

// The driver sections of a hwdb text, in its order. Ids under any other heading ("Known
// unsupported devices") are not a driver's and are left out. Line ends may be CRLF; hex digits
// may be of either case.
std::vector<HwdbSection> readHwdb(std::istream& in);

// A driver's name as its GObject type names it and as its hwdb section does, for comparing the
// two: lowercase letters and digits only ("FpiDeviceUpektcImg" and "upektc_img" both give
// "upektcimg").
std::string driverKey(std::string_view name);

// The drivers a libfprint registers, by their keys: those whose devices are image devices, and
// the rest (readers that match on the chip and hand out no images).
struct Drivers {
    std::set<std::string> image;
    std::set<std::string> noImage;
};

struct Rules {
    std::string text;  // the whole file
    std::size_t readers = 0;
    std::vector<std::string> imageDrivers;  // as the hwdb names them, in its order
    std::vector<std::string> noImage;       // left out: they give no images
    std::vector<std::string> unknown;       // left out: this libfprint does not register them
};

// A rule for each reader of an image driver's section; the others are left out, and named.
// `libfprintVersion` and `madeBy` go into the file's heading ("libfprint 1.94.5", "ridgescan's
// build").
Rules makeRules(const std::vector<HwdbSection>& sections, const Drivers& drivers,
                std::string_view libfprintVersion, std::string_view madeBy = "ridgescan's build");

}  // namespace sensor_rules

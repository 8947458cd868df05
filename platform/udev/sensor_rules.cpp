/*
 * Turns libfprint's hwdb text into a udev rule file in two steps: readHwdb gathers the USB ids
 * under each driver's heading, then makeRules sorts those sections by what the registered drivers
 * can do and writes a rule for each id of an image driver. The hwdb and GObject spell a driver's
 * name differently, so driverKey brings both to one form before they are compared.
 */
#include "udev/sensor_rules.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace sensor_rules {

namespace {

std::string lower(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

bool isHex(std::string_view text) {
    // True for an empty text as well, so the caller must fix the length itself.
    return std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return std::isxdigit(c) != 0; });
}

std::string joined(const std::vector<std::string>& names) {
    std::string result;
    for (const std::string& name : names) {
        result += (result.empty() ? "" : " ") + name;
    }
    return result.empty() ? "none" : result;
}

}  // namespace

std::vector<HwdbSection> readHwdb(std::istream& in) {
    constexpr std::string_view kSupported = "# Supported by libfprint driver ";
    std::vector<HwdbSection> sections;
    bool inSection = false;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const std::string_view text = line;
        if (text.starts_with(kSupported)) {
            // The section is kept even if no id follows, so makeRules can still name its driver.
            sections.push_back({std::string(text.substr(kSupported.size())), {}});
            inSection = true;
        } else if (text.starts_with('#')) {
            inSection = false;  // "Known unsupported devices", or any other heading
        } else if (inSection && text.size() == 15 && text.starts_with("usb:v") && text[9] == 'p' &&
                   text[14] == '*' && isHex(text.substr(5, 4)) && isHex(text.substr(10, 4))) {
            // The length is tested first, which makes the fixed positions safe to read:
            // "usb:v08FFp5731*" has its digits at 5 to 8 and 10 to 13, and gives 08ff and 5731.
            // They are lowercased because udev compares attribute values by case and the kernel
            // writes these in lowercase.
            sections.back().ids.push_back({lower(text.substr(5, 4)), lower(text.substr(10, 4))});
        }
    }
    return sections;
}

std::string driverKey(std::string_view name) {
    // The prefixes are matched by case, so they must go before the name is lowercased. At most one
    // is removed.
    for (const std::string_view prefix : {"FpiDevice", "FpDevice"}) {
        if (name.starts_with(prefix)) {
            name.remove_prefix(prefix.size());
            break;
        }
    }
    std::string result;
    for (const char c : name) {
        if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
            result += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    return result;
}

Rules makeRules(const std::vector<HwdbSection>& sections, const Drivers& drivers,
                std::string_view libfprintVersion, std::string_view madeBy) {
    Rules rules;
    // The rules are written apart from the heading, as the heading comes first in the file but
    // states totals known only after the last section.
    std::ostringstream lines;
    for (const HwdbSection& section : sections) {
        const std::string key = driverKey(section.driver);
        // Image drivers are what is left after two refusals: a match-on-chip driver, then one in
        // neither set. Both kinds are recorded even when their section has no ids.
        if (drivers.noImage.contains(key)) {
            rules.noImage.push_back(section.driver);
            continue;
        }
        if (!drivers.image.contains(key)) {
            rules.unknown.push_back(section.driver);
            continue;
        }
        // An image driver without ids is passed over silently, so the heading's driver count
        // covers just those that got a rule.
        if (section.ids.empty()) {
            continue;
        }
        rules.imageDrivers.push_back(section.driver);
        lines << "\n# " << section.driver << "\n";
        for (const UsbId& id : section.ids) {
            // In a udev rule "==" tests and "=" or "+=" assigns. The DEVTYPE test keeps the rule
            // to the device itself, as a USB device's interfaces are events of the same subsystem.
            lines << "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\""
                  << id.vendor << "\", ATTR{idProduct}==\"" << id.product
                  << "\", MODE=\"0660\", GROUP=\"plugdev\", TAG+=\"uaccess\"\n";
            ++rules.readers;
        }
    }
    std::ostringstream text;
    text << "# 70-ridgescan-sensor.rules: the USB fingerprint readers that libfprint "
         << libfprintVersion << " takes images\n"
         << "# from, " << rules.readers << " readers of " << rules.imageDrivers.size()
         << " drivers, from its own list of USB ids. Made by " << madeBy << ".\n"
         << "#\n"
         << "# What it grants: read and write access to each such reader's USB device node\n"
         << "# (/dev/bus/usb/...), to the person signed in at the machine (systemd-logind's\n"
         << "# uaccess tag: no group, no new login) and to the members of the group plugdev\n"
         << "# (for other sessions, such as ssh). Every program they run can then read the\n"
         << "# reader's raw images, a built-in reader's too. Readers that match fingers on the\n"
         << "# chip are not listed: they deliver no images.\n"
         << "#\n"
         << "# To install it, as root:\n"
         << "#   cp 70-ridgescan-sensor.rules /etc/udev/rules.d/\n"
         << "#   udevadm control --reload && udevadm trigger\n"
         << "# To remove it, as root:\n"
         << "#   rm /etc/udev/rules.d/70-ridgescan-sensor.rules\n"
         << "#   udevadm control --reload && udevadm trigger\n"
         << "# Its number, below 73, lets systemd's seat rules see the uaccess tag.\n"
         << "#\n"
         << "# Drivers: " << joined(rules.imageDrivers) << "\n"
         << "# Left out, matching on the chip: " << joined(rules.noImage) << "\n";
    if (!rules.unknown.empty()) {
        text << "# Left out, not registered by this libfprint: " << joined(rules.unknown) << "\n";
    }
    text << lines.str();
    rules.text = text.str();
    return rules;
}

}  // namespace sensor_rules

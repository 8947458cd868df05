// Writes the udev rule file that gives the person at the machine, and the group plugdev, every
// USB reader the installed libfprint takes images from: its USB ids come from libfprint's own
// list (its hwdb file, driver by driver), and of its drivers only the image drivers count, as
// match-on-chip readers deliver no images.
//
//   make_sensor_rules HWDB LIBFPRINT_VERSION OUTPUT
//
// Run by the build; the file it writes is the same for the same libfprint.
#include <libfprint-2/fprint.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

extern "C" GType fp_image_device_get_type(void);  // exported, not in libfprint's public headers

namespace {

// A driver's name as its type's name gives it and as its hwdb section names it, for comparing
// the two: lowercase letters and digits only ("FpiDeviceUpektcImg" and "upektc_img" both give
// "upektcimg").
std::string key(std::string name) {
    for (const char* prefix : {"FpiDevice", "FpDevice"}) {
        const std::string p = prefix;
        if (name.rfind(p, 0) == 0) {
            name = name.substr(p.size());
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

// Every driver of this libfprint whose devices are image devices. A context registers the
// drivers' types; the image drivers are those derived from FpImageDevice.
void collectImageDrivers(GType type, std::set<std::string>& drivers) {
    guint count = 0;
    GType* children = g_type_children(type, &count);
    for (guint i = 0; i < count; ++i) {
        if (!G_TYPE_IS_ABSTRACT(children[i])) {
            drivers.insert(key(g_type_name(children[i])));
        }
        collectImageDrivers(children[i], drivers);
    }
    g_free(children);
}

struct Section {
    std::string driver;
    std::vector<std::pair<std::string, std::string>> ids;  // vendor, product: lowercase hex
};

// The hwdb's sections: "# Supported by libfprint driver NAME", then "usb:vVVVVpPPPP*" lines.
std::vector<Section> readHwdb(std::istream& in) {
    std::vector<Section> sections;
    const std::string supported = "# Supported by libfprint driver ";
    bool inSection = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(supported, 0) == 0) {
            sections.push_back({line.substr(supported.size()), {}});
            inSection = true;
        } else if (line.rfind('#', 0) == 0) {
            inSection = false;  // "Known unsupported devices", or any other heading
        } else if (inSection && line.size() == 15 && line.rfind("usb:v", 0) == 0 &&
                   line[9] == 'p' && line[14] == '*') {
            std::string vendor = line.substr(5, 4);
            std::string product = line.substr(10, 4);
            const auto hex = [](const std::string& s) {
                return std::all_of(s.begin(), s.end(), [](char c) {
                    return std::isxdigit(static_cast<unsigned char>(c));
                });
            };
            if (hex(vendor) && hex(product)) {
                for (std::string* s : {&vendor, &product}) {
                    std::transform(s->begin(), s->end(), s->begin(),
                                   [](char c) { return static_cast<char>(std::tolower(c)); });
                }
                sections.back().ids.emplace_back(vendor, product);
            }
        }
    }
    return sections;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: make_sensor_rules HWDB LIBFPRINT_VERSION OUTPUT\n";
        return 2;
    }
    std::ifstream hwdb(argv[1]);
    if (!hwdb) {
        std::cerr << "make_sensor_rules: cannot read " << argv[1] << "\n";
        return 1;
    }
    FpContext* context = fp_context_new();
    std::set<std::string> imageDrivers;
    collectImageDrivers(fp_image_device_get_type(), imageDrivers);
    g_object_unref(context);
    if (imageDrivers.empty()) {
        std::cerr << "make_sensor_rules: this libfprint registered no image driver\n";
        return 1;
    }

    std::ostringstream rules;
    std::size_t readers = 0;
    std::vector<std::string> drivers;
    std::ostringstream lines;
    for (const Section& section : readHwdb(hwdb)) {
        if (!imageDrivers.contains(key(section.driver)) || section.ids.empty()) {
            continue;
        }
        drivers.push_back(section.driver);
        lines << "\n# " << section.driver << "\n";
        for (const auto& [vendor, product] : section.ids) {
            lines << "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\""
                  << vendor << "\", ATTR{idProduct}==\"" << product
                  << "\", MODE=\"0660\", GROUP=\"plugdev\", TAG+=\"uaccess\"\n";
            ++readers;
        }
    }
    if (readers == 0) {
        std::cerr << "make_sensor_rules: no image reader's USB ids in " << argv[1] << "\n";
        return 1;
    }
    std::string driverList;
    for (const std::string& driver : drivers) {
        driverList += (driverList.empty() ? "" : " ") + driver;
    }
    rules << "# 70-ridgescan-sensor.rules: the USB fingerprint readers that libfprint " << argv[2]
          << " takes images\n"
          << "# from, " << readers << " readers of " << drivers.size()
          << " drivers, from its own list of USB ids. Made by ridgescan's build.\n"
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
          << "# Drivers: " << driverList << "\n"
          << lines.str();
    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    out << rules.str();
    out.close();
    if (!out) {
        std::cerr << "make_sensor_rules: cannot write " << argv[3] << "\n";
        return 1;
    }
    return 0;
}

// Writes the udev rule file that gives the person at the machine, and the group plugdev, every
// USB reader the installed libfprint takes images from: its USB ids come from libfprint's own
// list (its hwdb file, driver by driver), and of its drivers only the image drivers count, as
// match-on-chip readers deliver no images.
//
//   make_sensor_rules HWDB LIBFPRINT_VERSION OUTPUT
//   make-sensor-rules OUTPUT
//
// The first form is the build's (through cmake/sensor-rules.cmake, which turns each line this
// prints on standard output into a warning); the file it writes is the same for the same
// libfprint. The second is the Debian package's, run where it is installed: the libfprint of
// that system and its list, whatever release the package was built on.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "udev/fprint_drivers.h"
#include "udev/sensor_rules.h"

namespace {

// Where Debian's libfprint puts its list: /usr/lib, or /lib before /usr was merged.
std::string installedHwdb() {
    for (const char* path : {"/usr/lib/udev/hwdb.d/60-autosuspend-libfprint-2.hwdb",
                             "/lib/udev/hwdb.d/60-autosuspend-libfprint-2.hwdb"}) {
        std::error_code failure;
        if (std::filesystem::is_regular_file(path, failure)) {
            return path;
        }
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    std::string hwdbPath;
    std::string version;
    std::string madeBy;
    std::string output;
    if (argc == 4) {
        hwdbPath = argv[1];
        version = argv[2];
        madeBy = "ridgescan's build";
        output = argv[3];
    } else if (argc == 2) {
        hwdbPath = installedHwdb();
        if (hwdbPath.empty()) {
            std::cerr << "make-sensor-rules: libfprint's list of USB ids "
                         "(60-autosuspend-libfprint-2.hwdb) is not in /usr/lib/udev/hwdb.d: is "
                         "libfprint-2-2 installed?\n";
            return 1;
        }
        version = "(the one installed here)";
        madeBy = "ridgescan's make-sensor-rules from " + hwdbPath;
        output = argv[1];
    } else {
        std::cerr << "usage: make-sensor-rules OUTPUT\n"
                     "       make_sensor_rules HWDB LIBFPRINT_VERSION OUTPUT\n";
        return 2;
    }
    std::ifstream hwdb(hwdbPath, std::ios::binary);
    if (!hwdb) {
        std::cerr << "make_sensor_rules: cannot read " << hwdbPath << "\n";
        return 1;
    }
    const sensor_rules::Drivers drivers = sensor_rules::registeredDrivers();
    if (drivers.image.empty()) {
        std::cerr << "make_sensor_rules: this libfprint registered no image driver\n";
        return 1;
    }
    const sensor_rules::Rules rules =
        sensor_rules::makeRules(sensor_rules::readHwdb(hwdb), drivers, version, madeBy);
    if (rules.readers == 0) {
        std::cerr << "make_sensor_rules: no image reader's USB ids in " << hwdbPath << "\n";
        return 1;
    }
    // A reader that cannot be told to take images gets no rule, and the build says so.
    for (const std::string& driver : rules.unknown) {
        std::cout << "libfprint's list " << hwdbPath << " names the driver " << driver
                  << ", which this libfprint does not register: its readers get no rule in "
                     "70-ridgescan-sensor.rules\n";
    }
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out << rules.text;
    out.close();
    if (!out) {
        std::cerr << "make_sensor_rules: cannot write " << output << "\n";
        return 1;
    }
    return 0;
}

// Writes the udev rule file that gives the person at the machine, and the group plugdev, every
// USB reader the installed libfprint takes images from: its USB ids come from libfprint's own
// list (its hwdb file, driver by driver), and of its drivers only the image drivers count, as
// match-on-chip readers deliver no images.
//
//   make_sensor_rules HWDB LIBFPRINT_VERSION OUTPUT
//
// Run by the build (through cmake/sensor-rules.cmake, which turns each line this prints on
// standard output into a warning); the file it writes is the same for the same libfprint.
#include <fstream>
#include <iostream>
#include <string>

#include "udev/fprint_drivers.h"
#include "udev/sensor_rules.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: make_sensor_rules HWDB LIBFPRINT_VERSION OUTPUT\n";
        return 2;
    }
    std::ifstream hwdb(argv[1], std::ios::binary);
    if (!hwdb) {
        std::cerr << "make_sensor_rules: cannot read " << argv[1] << "\n";
        return 1;
    }
    const sensor_rules::Drivers drivers = sensor_rules::registeredDrivers();
    if (drivers.image.empty()) {
        std::cerr << "make_sensor_rules: this libfprint registered no image driver\n";
        return 1;
    }
    const sensor_rules::Rules rules =
        sensor_rules::makeRules(sensor_rules::readHwdb(hwdb), drivers, argv[2]);
    if (rules.readers == 0) {
        std::cerr << "make_sensor_rules: no image reader's USB ids in " << argv[1] << "\n";
        return 1;
    }
    // A reader that cannot be told to take images gets no rule, and the build says so.
    for (const std::string& driver : rules.unknown) {
        std::cout << "libfprint's list " << argv[1] << " names the driver " << driver
                  << ", which this libfprint does not register: its readers get no rule in "
                     "70-ridgescan-sensor.rules\n";
    }
    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    out << rules.text;
    out.close();
    if (!out) {
        std::cerr << "make_sensor_rules: cannot write " << argv[3] << "\n";
        return 1;
    }
    return 0;
}

// How the stand-in service is set up: from its settings, as a system service reads its
// configuration. The program itself reads none of them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "winbio/sensor.h"
#include "winbio/service.h"

namespace winbio_standin {

// The one reader RIDGESCAN_READER names: a libfprint driver's name ("aes3500"), or a USB
// vendor:product in hexadecimal ("08ff:5731"). Unset or empty: every reader.
struct ReaderChoice {
    enum class Kind { Every, Driver, UsbId, Unusable } kind = Kind::Every;
    std::string driver;
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
};

ReaderChoice parseReaderChoice(const char* setting);

// A reader's USB ids, where it is a USB device.
struct UsbId {
    std::uint16_t vendor;
    std::uint16_t product;
};

// Whether the choice takes the reader of that driver and those USB ids (none where they cannot be
// had).
bool readerChosen(const ReaderChoice& choice, std::string_view driver,
                  const std::optional<UsbId>& usb);

// How a build reaches real readers: libfprint's sensor for the readers `wanted` names (from the
// RIDGESCAN_READER `setting`), or none where libfprint is not built in.
using FprintFactory = SensorChoice (*)(const ReaderChoice& wanted, const std::string& setting);

// This build's: makeFprintSensor where libfprint is built in, else none.
FprintFactory builtFprint();

// The sensor that the settings RIDGESCAN_SENSOR, RIDGESCAN_SIM, RIDGESCAN_SIM_DELAY_MS and
// RIDGESCAN_READER choose (null pointers and empty texts mean unset). The real readers serve
// unless the simulated sensor is asked for: RIDGESCAN_SENSOR=sim, or a script or a delay for
// it; a run on it is told once on standard error that its fingers are made up. A build without
// libfprint serves no reader, as a machine without one: every open fails with 0x8007048F.
SensorChoice makeSensor(const char* sensorName, const char* script, const char* delayMs,
                        const char* reader = nullptr, FprintFactory fprint = builtFprint());

// The service behind the four operations, set up from the environment at its first use.
BiometricService& service();

}  // namespace winbio_standin

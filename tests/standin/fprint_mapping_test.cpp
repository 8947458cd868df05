// What libfprint reports, as the platform would report it.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <utility>

#include "ridgescan/platform_api.h"
#include "winbio/fprint_mapping.h"
#include "winbio/sensor.h"

#ifdef RIDGESCAN_HAVE_LIBFPRINT
#include <gusb.h>
#include <libfprint-2/fprint.h>
#endif

namespace {

using namespace winbio_standin;

// The codes by libfprint's own names where it is built in, so that a renumbering in libfprint
// fails the table; elsewhere the numbers libfprint gives them.
#ifdef RIDGESCAN_HAVE_LIBFPRINT
constexpr int kRetryGeneral = FP_DEVICE_RETRY_GENERAL;
constexpr int kRetryTooShort = FP_DEVICE_RETRY_TOO_SHORT;
constexpr int kRetryCenterFinger = FP_DEVICE_RETRY_CENTER_FINGER;
constexpr int kRetryRemoveFinger = FP_DEVICE_RETRY_REMOVE_FINGER;
constexpr int kErrorGeneral = FP_DEVICE_ERROR_GENERAL;
constexpr int kErrorNotSupported = FP_DEVICE_ERROR_NOT_SUPPORTED;
constexpr int kErrorRemoved = FP_DEVICE_ERROR_REMOVED;
constexpr int kInternal = G_USB_DEVICE_ERROR_INTERNAL;
constexpr int kPermissionDenied = G_USB_DEVICE_ERROR_PERMISSION_DENIED;
#if G_USB_CHECK_VERSION(0, 4, 0)
constexpr int kBusy = G_USB_DEVICE_ERROR_BUSY;
#else
constexpr int kBusy = 10;  // GUsb 0.4's number for it
#endif
#else
constexpr int kRetryGeneral = 0;
constexpr int kRetryTooShort = 1;
constexpr int kRetryCenterFinger = 2;
constexpr int kRetryRemoveFinger = 3;
constexpr int kErrorGeneral = 0;
constexpr int kErrorNotSupported = 1;
constexpr int kErrorRemoved = 0x100;
constexpr int kInternal = 0;
constexpr int kPermissionDenied = 9;
constexpr int kBusy = 10;
#endif

TEST(FprintMapping, RetriesBecomeRejectDetailsAndErrorsStatuses) {
    const std::pair<int, WINBIO_REJECT_DETAIL> retries[] = {
        {kRetryGeneral, 7},       // poor quality
        {kRetryTooShort, 9},      // too short
        {kRetryCenterFinger, 8},  // too skewed
        {kRetryRemoveFinger, 7},  // poor quality
        {42, 7},                  // any later code: poor quality
    };
    for (const auto& [code, detail] : retries) {
        EXPECT_EQ(rejectDetailForRetry(code), detail) << code;
    }
    EXPECT_EQ(statusForDeviceError(kErrorRemoved), kDeviceGone);
    EXPECT_EQ(statusForDeviceError(kErrorGeneral), kFail);
    EXPECT_EQ(statusForDeviceError(kErrorNotSupported), kFail);
}

// Why a reader would not open, from the USB layer's error: GUsb's code for a node this user may
// not open; a claim another program holds, by GUsb 0.4's code, or by libusb's number at the end
// of GUsb 0.3's message.
TEST(FprintMapping, AReadersRefusalIsToldByTheUsbLayersCodeOrItsMessage) {
    struct Case {
        const char* name;
        bool usbError;
        int code;
        const char* message;
        OpenRefusal refusal;
    };
    const Case cases[] = {
        {"permission denied", true, kPermissionDenied, "Failed to open USB device: Access denied",
         OpenRefusal::NoAccess},
        {"busy, GUsb 0.4", true, kBusy, "Failed to claim interface: Device or resource busy",
         OpenRefusal::Busy},
        {"busy, GUsb 0.3", true, kInternal, "Failed to claim interface 0x0: Resource busy [-6]",
         OpenRefusal::Busy},
        {"another internal error", true, kInternal, "Something else [-1]", OpenRefusal::Other},
        {"not the USB layer's", false, kPermissionDenied, "Resource busy [-6]", OpenRefusal::Other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusalOfUsbError(c.usbError, c.code, c.message), c.refusal);
    }
}

// The density a reader reports is what its record declares, in whole pixels per inch; where it
// reports none, the record declares none rather than a made-up one.
TEST(FprintMapping, TheRecordDeclaresTheDensityTheReaderReportsOrNone) {
    const std::pair<double, std::uint16_t> cases[] = {
        {500 / 25.4, 500},
        {19.685, 500},
        {1000 / 25.4, 1000},
        {508 / 25.4, 508},
        {0.0, 0},
        {-1.0, 0},
        {0.01, 0},
        {1e9, 65535},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {std::numeric_limits<double>::infinity(), 0},
    };
    for (const auto& [ppmm, ppi] : cases) {
        SCOPED_TRACE(ppmm);
        const DeclaredFormat format = formatForDensity(ppmm);
        EXPECT_EQ(format.horizontalDensity, ppi);
        EXPECT_EQ(format.verticalDensity, ppi);
        EXPECT_EQ(format.scaleUnits, kUnitsPerInch);
        EXPECT_EQ(format.pixelDepth, 8);
        EXPECT_EQ(format.compression, 0);
        EXPECT_EQ(format.views, 1);
    }
}

// Where no reader opens, the status says what the user can mend: access first (the udev rule),
// then a reader held by another program.
TEST(FprintMapping, ReadersThatWillNotOpenGiveTheStatusOfTheirCause) {
    EXPECT_EQ(statusForRefusals(true, false), kAccessDenied);
    EXPECT_EQ(statusForRefusals(true, true), kAccessDenied);
    EXPECT_EQ(statusForRefusals(false, true), kDeviceBusy);
    EXPECT_EQ(statusForRefusals(false, false), kFail);
    EXPECT_EQ(static_cast<std::uint32_t>(kAccessDenied), 0x80070005u);
    EXPECT_EQ(static_cast<std::uint32_t>(kDeviceBusy), 0x80098010u);
}

// A reader's device instance id tells two readers of one model apart, and stays the same for a
// reader plugged into the same port again: Windows' form, with its serial number where it has one
// Windows would take, else the port GUsb's platform id gives, as sysfs names it.
TEST(FprintMapping, EachReaderHasAnInstanceIdOfItsSerialOrItsPort) {
    const std::pair<const char*, std::optional<std::string>> ports[] = {
        {"usb:03:00:01:01:03", "3-1.1.3"},
        {"usb:01:00:09", "1-9"},
        {"usb:01:00:0a", "1-10"},
        {"usb:01:00", std::nullopt},  // a root hub
        {"usb:01:02:03", std::nullopt},
        {"usb:01:00:zz", std::nullopt},
        {"usb:", std::nullopt},
        {"", std::nullopt},
        {"pci:01:00:03", std::nullopt},
    };
    for (const auto& [id, path] : ports) {
        EXPECT_EQ(usbPortPath(id), path) << id;
    }
    struct Case {
        std::optional<std::string> serial;
        const char* instance;
    };
    const Case cases[] = {
        {"W700B41B", "USB\\VID_1C7A&PID_0570\\W700B41B"},
        {"{BE815DAD-15E4-0745-AA30-41DEBCAC5913}",
         "USB\\VID_1C7A&PID_0570\\{BE815DAD-15E4-0745-AA30-41DEBCAC5913}"},
        {std::nullopt, "USB\\VID_1C7A&PID_0570\\1-9"},
        {"", "USB\\VID_1C7A&PID_0570\\1-9"},
        {"A,B", "USB\\VID_1C7A&PID_0570\\1-9"},
        {"A\nB", "USB\\VID_1C7A&PID_0570\\1-9"},
        {"\xc3\xa9", "USB\\VID_1C7A&PID_0570\\1-9"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(usbInstanceId(0x1c7a, 0x0570, c.serial, "1-9"), c.instance)
            << c.serial.value_or("no serial");
    }
}

}  // namespace

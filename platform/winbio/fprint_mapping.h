// What libfprint reports, as the platform would report it. Kept apart from the libfprint sensor
// so that the table builds and is tested where libfprint is absent; the sensor checks these
// numbers against libfprint's own names where it is built in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ridgescan/platform_api.h"
#include "winbio/sample_record.h"

namespace winbio_standin {

// libfprint's FpDeviceRetry codes.
inline constexpr int kFpRetryGeneral = 0;
inline constexpr int kFpRetryTooShort = 1;
inline constexpr int kFpRetryCenterFinger = 2;
inline constexpr int kFpRetryRemoveFinger = 3;
// libfprint's FpDeviceError codes that are told apart.
inline constexpr int kFpErrorGeneral = 0;
inline constexpr int kFpErrorRemoved = 0x100;

// Reject detail for a libfprint retry code.
WINBIO_REJECT_DETAIL rejectDetailForRetry(int retryCode);

// A capture failure status for a libfprint device error code.
HRESULT statusForDeviceError(int errorCode);

// Why a reader would not open, as far as it can be told.
enum class OpenRefusal {
    NoAccess,  // this user may not open its device node (no udev rule)
    Busy,      // another program has claimed it (fprintd while a client uses it)
    Other,
};

// What a record of a libfprint capture declares: 8-bit uncompressed gray, one view, at the
// density libfprint reports in pixels per millimetre, in whole pixels per inch, the finer of the
// header's two units (19.685 per mm is 500 ppi). libfprint leaves it at 0 where its driver does
// not know it, and the record then declares none (0), never a made-up one.
DeclaredFormat formatForDensity(double pixelsPerMm);

// GUsb's GUsbDeviceError codes that are told apart; the libfprint sensor checks them against
// GUsb's own names where it is built in. BUSY is GUsb 0.4's; before it, number 10 was no error.
inline constexpr int kGUsbErrorPermissionDenied = 9;
inline constexpr int kGUsbErrorBusy = 10;

// Why a reader would not open, from the error libfprint passed on: whether it is the USB layer's
// (GUsb's domain), its code and its message. A node this user may not open has its own code. A
// claim refused because another program holds the reader has its own code from GUsb 0.4 on;
// GUsb 0.3 makes it an internal error, whose message ends with libusb's error number
// LIBUSB_ERROR_BUSY (-6) as "[-6]".
OpenRefusal refusalOfUsbError(bool usbError, int code, std::string_view message);

// Where a USB reader is plugged in, as Linux names the port in sysfs (bus, then the port of each
// hub down to it: 3-1.1.3), from GUsb's platform id of the device ("usb:03:00:01:01:03": the bus
// and the ports in hexadecimal, after the root hub's 00); none for a text of another form.
std::optional<std::string> usbPortPath(std::string_view platformId);

// A USB reader's device instance id in Windows' form: "USB\VID_08FF&PID_5731\" and its
// instance: the serial number where the reader reports one Windows would take (printable ASCII,
// no comma), else its port path, which stays the same for a reader plugged into that port again.
std::string usbInstanceId(std::uint16_t vendor, std::uint16_t product,
                          const std::optional<std::string>& serial, const std::string& portPath);

// The status a session open fails with when no reader would open: the cause of the first reader
// refused for lack of access, else for being busy (the user can mend those), else E_FAIL.
HRESULT statusForRefusals(bool anyNoAccess, bool anyBusy);

}  // namespace winbio_standin

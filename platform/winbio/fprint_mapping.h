// What libfprint reports, as the platform would report it. Kept apart from the libfprint sensor
// so that the table builds and is tested where libfprint is absent; the sensor checks these
// numbers against libfprint's own names where it is built in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ridgescan/platform_api.h"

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

bool readerChosen(const ReaderChoice& choice, std::string_view driver,
                  const std::optional<UsbId>& usb);

// Why a reader would not open, as far as it can be told.
enum class OpenRefusal {
    NoAccess,  // this user may not open its device node (no udev rule)
    Busy,      // another program has claimed it (fprintd while a client uses it)
    Other,
};

// The status a session open fails with when no reader would open: the cause of the first reader
// refused for lack of access, else for being busy (the user can mend those), else E_FAIL.
HRESULT statusForRefusals(bool anyNoAccess, bool anyBusy);

}  // namespace winbio_standin

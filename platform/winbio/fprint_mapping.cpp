#include "winbio/fprint_mapping.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>

#include "ridgescan/platform_api.h"
#include "winbio/sensor.h"

namespace winbio_standin {

WINBIO_REJECT_DETAIL rejectDetailForRetry(int retryCode) {
    switch (retryCode) {
        case kFpRetryTooShort:
            return 9;  // WINBIO_FP_TOO_SHORT
        case kFpRetryCenterFinger:
            return 8;  // WINBIO_FP_TOO_SKEWED: placed off the sensor's axis
        case kFpRetryRemoveFinger:
        case kFpRetryGeneral:  // poor scan quality
        default:
            return 7;  // WINBIO_FP_POOR_QUALITY
    }
}

HRESULT statusForDeviceError(int errorCode) {
    return errorCode == kFpErrorRemoved ? kDeviceGone : kFail;
}

namespace {

// Four hexadecimal digits, exactly.
std::optional<std::uint16_t> hex16(std::string_view text) {
    std::uint16_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (text.size() != 4 || ec != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

bool isDriverName(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
}

}  // namespace

ReaderChoice parseReaderChoice(const char* setting) {
    ReaderChoice choice;
    if (setting == nullptr || *setting == '\0') {
        return choice;
    }
    const std::string_view text = setting;
    const std::size_t colon = text.find(':');
    if (colon != std::string_view::npos) {
        const auto vendor = hex16(text.substr(0, colon));
        const auto product = hex16(text.substr(colon + 1));
        if (vendor && product) {
            choice.kind = ReaderChoice::Kind::UsbId;
            choice.vendor = *vendor;
            choice.product = *product;
            return choice;
        }
    } else if (isDriverName(text)) {
        choice.kind = ReaderChoice::Kind::Driver;
        choice.driver = text;
        return choice;
    }
    choice.kind = ReaderChoice::Kind::Unusable;
    return choice;
}

bool readerChosen(const ReaderChoice& choice, std::string_view driver,
                  const std::optional<UsbId>& usb) {
    switch (choice.kind) {
        case ReaderChoice::Kind::Every:
            return true;
        case ReaderChoice::Kind::Driver:
            return driver == choice.driver;
        case ReaderChoice::Kind::UsbId:
            return usb && usb->vendor == choice.vendor && usb->product == choice.product;
        case ReaderChoice::Kind::Unusable:
            break;
    }
    return false;
}

HRESULT statusForRefusals(bool anyNoAccess, bool anyBusy) {
    if (anyNoAccess) {
        return kAccessDenied;
    }
    return anyBusy ? kDeviceBusy : kFail;
}

}  // namespace winbio_standin

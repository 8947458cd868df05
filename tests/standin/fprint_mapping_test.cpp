// What libfprint reports, as the platform would report it.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <utility>

#include "ridgescan/platform_api.h"
#include "winbio/fprint_mapping.h"
#include "winbio/sensor.h"

#ifdef RIDGESCAN_HAVE_LIBFPRINT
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
#else
constexpr int kRetryGeneral = 0;
constexpr int kRetryTooShort = 1;
constexpr int kRetryCenterFinger = 2;
constexpr int kRetryRemoveFinger = 3;
constexpr int kErrorGeneral = 0;
constexpr int kErrorNotSupported = 1;
constexpr int kErrorRemoved = 0x100;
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

// RIDGESCAN_READER: a driver's name or a USB vendor:product picks the readers it names; anything
// else names no reader at all (and so never falls back to every reader).
TEST(FprintMapping, TheReaderSettingPicksByDriverOrUsbIds) {
    using Kind = ReaderChoice::Kind;
    const UsbId aes3500{0x08ff, 0x5731};
    struct Case {
        const char* setting;
        Kind kind;
        bool picksAes3500;  // driver aes3500, USB 08ff:5731
        bool picksVirtual;  // driver virtual_image, no USB ids
    };
    const Case cases[] = {
        {nullptr, Kind::Every, true, true},           {"", Kind::Every, true, true},
        {"aes3500", Kind::Driver, true, false},       {"virtual_image", Kind::Driver, false, true},
        {"elan", Kind::Driver, false, false},         {"08ff:5731", Kind::UsbId, true, false},
        {"08FF:5731", Kind::UsbId, true, false},      {"08ff:5732", Kind::UsbId, false, false},
        {"08ff:57", Kind::Unusable, false, false},    {"8ff:5731", Kind::Unusable, false, false},
        {"08ff:5731x", Kind::Unusable, false, false}, {"08ff:+731", Kind::Unusable, false, false},
        {"AES3500", Kind::Unusable, false, false},    {"aes3500 ", Kind::Unusable, false, false},
        {"../aes3500", Kind::Unusable, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting != nullptr ? c.setting : "unset");
        const ReaderChoice choice = parseReaderChoice(c.setting);
        EXPECT_EQ(choice.kind, c.kind);
        EXPECT_EQ(readerChosen(choice, "aes3500", aes3500), c.picksAes3500);
        EXPECT_EQ(readerChosen(choice, "virtual_image", std::nullopt), c.picksVirtual);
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

}  // namespace

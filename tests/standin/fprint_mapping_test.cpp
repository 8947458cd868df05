// What libfprint reports, as the platform would report it.
#include <gtest/gtest.h>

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

}  // namespace

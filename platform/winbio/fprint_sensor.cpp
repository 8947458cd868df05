// The stand-in's real sensors: libfprint devices that can capture images.
#include "winbio/fprint_sensor.h"

#include <glib.h>
#include <libfprint-2/fprint.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "winbio/diagnostics.h"
#include "winbio/fprint_mapping.h"

namespace winbio_standin {

// The mapping table keeps libfprint's codes by number; they must be libfprint's.
static_assert(kFpRetryGeneral == FP_DEVICE_RETRY_GENERAL);
static_assert(kFpRetryTooShort == FP_DEVICE_RETRY_TOO_SHORT);
static_assert(kFpRetryCenterFinger == FP_DEVICE_RETRY_CENTER_FINGER);
static_assert(kFpRetryRemoveFinger == FP_DEVICE_RETRY_REMOVE_FINGER);
static_assert(kFpErrorGeneral == FP_DEVICE_ERROR_GENERAL);
static_assert(kFpErrorRemoved == FP_DEVICE_ERROR_REMOVED);

namespace {

// libfprint and GLib log through GLib; everything they say goes to standard error, never to
// the program's standard output.
GLogWriterOutput logToStderr(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
    const char* domain = nullptr;
    for (gsize i = 0; i < count; ++i) {
        if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0) {
            domain = static_cast<const char*>(fields[i].value);
        }
    }
    if (g_log_writer_default_would_drop(level, domain)) {
        return G_LOG_WRITER_HANDLED;
    }
    gchar* line = g_log_writer_format_fields(level, fields, count, FALSE);
    std::fprintf(stderr, "%s\n", line);
    g_free(line);
    return G_LOG_WRITER_HANDLED;
}

class FprintSensor : public Sensor {
  public:
    FprintSensor(FpContext* context, FpDevice* device, WINBIO_UNIT_ID unit)
        : context_(context), device_(device), unit_(unit) {}
    ~FprintSensor() override {
        fp_device_close_sync(device_, nullptr, nullptr);
        g_object_unref(device_);
        g_object_unref(context_);
    }
    FprintSensor(const FprintSensor&) = delete;
    FprintSensor& operator=(const FprintSensor&) = delete;

    HRESULT openSession(WINBIO_SESSION_HANDLE) override { return kOk; }
    void closeSession(WINBIO_SESSION_HANDLE) override {}

    CaptureOutcome capture(WINBIO_SESSION_HANDLE) override {
        CaptureOutcome outcome;
        outcome.unitId = unit_;
        GError* error = nullptr;
        FpImage* image = fp_device_capture_sync(device_, TRUE, nullptr, &error);
        if (image == nullptr) {
            if (error != nullptr && error->domain == FP_DEVICE_RETRY) {
                outcome.status = kBadCapture;
                outcome.rejectDetail = rejectDetailForRetry(error->code);
            } else if (error != nullptr && error->domain == FP_DEVICE_ERROR) {
                outcome.status = statusForDeviceError(error->code);
            } else {
                outcome.status = kFail;
            }
            printDiagnostic(std::string("capture: ") +
                            (error != nullptr ? error->message : "no image"));
            g_clear_error(&error);
            return outcome;
        }
        const guint width = fp_image_get_width(image);
        const guint height = fp_image_get_height(image);
        gsize length = 0;
        const guchar* data = fp_image_get_data(image, &length);
        if (width > 0xFFFF || height > 0xFFFF || length < std::size_t{width} * height) {
            printDiagnostic("capture: the sensor's image (" + std::to_string(width) + " x " +
                            std::to_string(height) + ") cannot be delivered");
            outcome.status = kFail;
        } else {
            const std::size_t pixels = std::size_t{width} * height;
            outcome.sample = makeSampleRecord(static_cast<std::uint16_t>(width),
                                              static_cast<std::uint16_t>(height), pixels);
            if (!outcome.sample.bytes) {
                outcome.status = kOutOfMemory;
            } else if (pixels > 0) {
                std::memcpy(outcome.sample.image, data, pixels);
            }
        }
        g_object_unref(image);
        return outcome;
    }

  private:
    FpContext* context_;
    FpDevice* device_;
    WINBIO_UNIT_ID unit_;
};

}  // namespace

bool fprintSupported() {
    return true;
}

SensorChoice makeFprintSensor() {
    SensorChoice choice;
    static const bool logging = [] {
        g_log_set_writer_func(logToStderr, nullptr, nullptr);
        return true;
    }();
    (void)logging;
    FpContext* context = fp_context_new();
    GPtrArray* devices = fp_context_get_devices(context);
    for (guint i = 0; devices != nullptr && i < devices->len; ++i) {
        auto* device = static_cast<FpDevice*>(g_ptr_array_index(devices, i));
        if (!fp_device_has_feature(device, FP_DEVICE_FEATURE_CAPTURE)) {
            continue;
        }
        GError* openError = nullptr;
        if (!fp_device_open_sync(device, nullptr, &openError)) {
            choice.error = std::string("cannot open sensor ") + fp_device_get_name(device) + ": " +
                           (openError != nullptr ? openError->message : "unknown error");
            choice.status = kFail;
            g_clear_error(&openError);
            g_object_unref(context);
            return choice;
        }
        printDiagnostic("unit " + std::to_string(i + 1) + " is " + fp_device_get_name(device) +
                        " (driver " + fp_device_get_driver(device) + ")");
        g_object_ref(device);
        choice.sensor = std::make_unique<FprintSensor>(context, device, i + 1);
        return choice;
    }
    choice.error =
        "no capture-capable sensor was found. Usual causes: no read and write access to the "
        "sensor's USB device node (run as root, or see the README's udev rule); fprintd holding "
        "the device (stop it first); a match-on-chip sensor, which delivers no images";
    choice.status = kDeviceGone;
    g_object_unref(context);
    return choice;
}

}  // namespace winbio_standin

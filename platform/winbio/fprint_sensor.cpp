// The stand-in's real sensors: libfprint devices that can capture images.
#include "winbio/fprint_sensor.h"

#include <gio/gio.h>
#include <glib-object.h>
#include <glib.h>
#include <libfprint-2/fprint.h>

#include <gusb.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ridgescan/platform_api.h"
#include "winbio/config.h"
#include "winbio/diagnostics.h"
#include "winbio/fprint_mapping.h"
#include "winbio/reader_pool.h"
#include "winbio/sample_record.h"
#include "winbio/sensor.h"

namespace winbio_standin {

// The mapping table keeps libfprint's and GUsb's codes by number; they must be theirs.
static_assert(kFpRetryGeneral == FP_DEVICE_RETRY_GENERAL);
static_assert(kFpRetryTooShort == FP_DEVICE_RETRY_TOO_SHORT);
static_assert(kFpRetryCenterFinger == FP_DEVICE_RETRY_CENTER_FINGER);
static_assert(kFpRetryRemoveFinger == FP_DEVICE_RETRY_REMOVE_FINGER);
static_assert(kFpErrorGeneral == FP_DEVICE_ERROR_GENERAL);
static_assert(kFpErrorRemoved == FP_DEVICE_ERROR_REMOVED);
static_assert(kGUsbErrorPermissionDenied == G_USB_DEVICE_ERROR_PERMISSION_DENIED);
#if G_USB_CHECK_VERSION(0, 4, 0)
static_assert(kGUsbErrorBusy == G_USB_DEVICE_ERROR_BUSY);
#else
static_assert(kGUsbErrorBusy == G_USB_DEVICE_ERROR_LAST);  // no error has that number
#endif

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

gboolean endWait(gpointer /*data*/) {
    return G_SOURCE_REMOVE;
}

// GLib's main context as the pool's loop, on its monotonic clock.
class GLibLoop : public PoolLoop {
  public:
    std::uint64_t now() override {
        return static_cast<std::uint64_t>(g_get_monotonic_time()) / 1000;
    }
    void runOnce(std::uint64_t until) override {
        if (until == std::numeric_limits<std::uint64_t>::max()) {
            g_main_context_iteration(nullptr, TRUE);
            return;
        }
        const std::uint64_t at = now();
        if (until <= at) {
            g_main_context_iteration(nullptr, FALSE);
            return;
        }
        // Wakes the wait at `until` if nothing else does.
        GSource* wake = g_timeout_source_new(static_cast<guint>(until - at));
        g_source_set_callback(wake, endWait, nullptr, nullptr);
        g_source_attach(wake, nullptr);
        g_main_context_iteration(nullptr, TRUE);
        g_source_destroy(wake);
        g_source_unref(wake);
    }
};

// What a capture of a reader came to, as the platform reports it, and what is said of it.
ReaderCapture outcomeOf(WINBIO_UNIT_ID unit, const std::string& driver, FpImage* image,
                        const GError* error) {
    ReaderCapture capture;
    CaptureOutcome& outcome = capture.outcome;
    outcome.unitId = unit;
    if (image == nullptr) {
        if (error != nullptr && error->domain == FP_DEVICE_RETRY) {
            outcome.status = kBadCapture;
            outcome.rejectDetail = rejectDetailForRetry(error->code);
        } else if (error != nullptr && error->domain == FP_DEVICE_ERROR) {
            outcome.status = statusForDeviceError(error->code);
        } else {
            outcome.status = kFail;
        }
        capture.said = std::string("capture: ") + (error != nullptr ? error->message : "no image");
        return capture;
    }
    const guint width = fp_image_get_width(image);
    const guint height = fp_image_get_height(image);
    gsize length = 0;
    const guchar* data = fp_image_get_data(image, &length);
    if (width > 0xFFFF || height > 0xFFFF || length < std::size_t{width} * height) {
        capture.said = "capture: the sensor's image (" + std::to_string(width) + " x " +
                       std::to_string(height) + ") cannot be delivered";
        outcome.status = kFail;
        return capture;
    }
    const std::size_t pixels = std::size_t{width} * height;
    outcome.sample =
        makeSampleRecord(static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height),
                         pixels, formatForDensity(fp_image_get_ppmm(image)));
    if (!outcome.sample.bytes) {
        outcome.status = kOutOfMemory;
    } else if (pixels > 0) {
        std::memcpy(outcome.sample.image, data, pixels);
    }
    // Which reader took it; the program says what its record declares.
    capture.said = "capture: unit " + std::to_string(unit) + " (driver " + driver +
                   "): " + std::to_string(width) + " x " + std::to_string(height);
    return capture;
}

// Whether this libfprint tells a reader's USB device at all: it keeps it in a property of the
// device that its public headers do not name.
bool usbDeviceTold(FpDevice* device) {
    return g_object_class_find_property(G_OBJECT_GET_CLASS(device), "fpi-usb-device") != nullptr;
}

// The reader's USB device, where it is one and libfprint tells it.
GUsbDevice* usbDeviceOf(FpDevice* device) {
    GUsbDevice* usb = nullptr;
    if (usbDeviceTold(device)) {
        g_object_get(device, "fpi-usb-device", &usb, nullptr);
    }
    return usb;
}

std::string hex4(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value & 0xFFFFu);
    return text;
}

// How a reader is named in messages: its name, driver, and where it is a USB device, its ids
// and device node.
struct ReaderNames {
    std::string described;
    std::optional<UsbId> usb;
    std::string node;
};

ReaderNames namesOf(FpDevice* device) {
    ReaderNames names;
    names.described =
        std::string(fp_device_get_name(device)) + " (driver " + fp_device_get_driver(device);
    if (GUsbDevice* usb = usbDeviceOf(device)) {
        names.usb = UsbId{g_usb_device_get_vid(usb), g_usb_device_get_pid(usb)};
        char node[32];
        std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", g_usb_device_get_bus(usb),
                      g_usb_device_get_address(usb));
        names.node = node;
        names.described += ", USB " + hex4(names.usb->vendor) + ":" + hex4(names.usb->product) +
                           " at " + names.node;
        g_object_unref(usb);
    }
    names.described += ")";
    return names;
}

// One reader that opened, in the pool, with its unit number: its place among the
// capture-capable readers libfprint lists, counted from 1.
class FprintReader : public PoolReader {
  public:
    FprintReader(FpDevice* device, WINBIO_UNIT_ID unit)
        : device_(FP_DEVICE(g_object_ref(device))), unit_(unit) {}
    ~FprintReader() override {
        // A reader left out with its capture still running cannot be closed; it is let go of.
        fp_device_close_sync(device_, nullptr, nullptr);
        g_object_unref(device_);
        g_clear_object(&cancel_);
    }
    FprintReader(const FprintReader&) = delete;
    FprintReader& operator=(const FprintReader&) = delete;

    std::string name() const override {
        return "unit " + std::to_string(unit_) + ", " + fp_device_get_name(device_) + " (driver " +
               fp_device_get_driver(device_) + ")";
    }

    void start(std::function<void(ReaderCapture)> finished) override {
        g_clear_object(&cancel_);
        cancel_ = g_cancellable_new();
        fp_device_capture(device_, TRUE, cancel_, onCaptured,
                          new Call{std::move(finished), unit_,  // NOLINT: freed by onCaptured
                                   fp_device_get_driver(device_)});
    }

    void cancel() override { g_cancellable_cancel(cancel_); }

  private:
    // One capture's callback, which outlives the pool's wait for it where the reader is slow.
    struct Call {
        std::function<void(ReaderCapture)> finished;
        WINBIO_UNIT_ID unit;
        std::string driver;
    };

    static void onCaptured(GObject* source, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<Call> call(static_cast<Call*>(data));
        GError* error = nullptr;
        FpImage* image = fp_device_capture_finish(FP_DEVICE(source), result, &error);
        call->finished(outcomeOf(call->unit, call->driver, image, error));
        if (image != nullptr) {
            g_object_unref(image);
        }
        g_clear_error(&error);
    }

    FpDevice* device_;
    WINBIO_UNIT_ID unit_;
    GCancellable* cancel_ = nullptr;
};

struct ContextRelease {
    void operator()(FpContext* context) const { g_object_unref(context); }
};

// Every reader that opened, as the system pool on Windows.
class FprintSensor : public Sensor {
  public:
    FprintSensor(FpContext* context, std::vector<std::unique_ptr<PoolReader>> readers)
        : context_(context), pool_(std::move(readers), loop_) {}

    HRESULT openSession(WINBIO_SESSION_HANDLE) override { return kOk; }
    void closeSession(WINBIO_SESSION_HANDLE) override {}
    CaptureOutcome capture(WINBIO_SESSION_HANDLE) override { return pool_.capture(); }

  private:
    // In this order, so that the readers close before their context goes.
    std::unique_ptr<FpContext, ContextRelease> context_;
    GLibLoop loop_;
    ReaderPool pool_;
};

OpenRefusal refusalOf(const GError* error) {
    if (error == nullptr) {
        return OpenRefusal::Other;
    }
    return refusalOfUsbError(error->domain == G_USB_DEVICE_ERROR, error->code,
                             error->message != nullptr ? error->message : "");
}

constexpr const char* kRuleAdvice =
    "install the udev rule 70-ridgescan-sensor.rules as the README's \"A fingerprint reader on "
    "Linux\" shows, or run as root";
constexpr const char* kBusyAdvice =
    "another program holds it: fprintd does while a client (a login screen, fprintd-verify, "
    "fprintd-enroll) uses it; end that client or stop fprintd (sudo systemctl stop fprintd)";

}  // namespace

bool fprintSupported() {
    return true;
}

SensorChoice makeFprintSensor(const ReaderChoice& wanted, const std::string& setting) {
    SensorChoice choice;
    static const bool logging = [] {
        g_log_set_writer_func(logToStderr, nullptr, nullptr);
        return true;
    }();
    (void)logging;
    FpContext* context = fp_context_new();
    GPtrArray* devices = fp_context_get_devices(context);
    std::vector<std::unique_ptr<PoolReader>> readers;
    std::string found;    // every capture-capable reader, for a setting that matches none
    std::string noImage;  // every reader that gives no images
    WINBIO_UNIT_ID unit = 0;
    bool anyNoAccess = false;
    bool anyBusy = false;
    std::string refusals;  // the chosen readers that would not open
    for (guint i = 0; devices != nullptr && i < devices->len; ++i) {
        auto* device = static_cast<FpDevice*>(g_ptr_array_index(devices, i));
        const ReaderNames names = namesOf(device);
        if (!fp_device_has_feature(device, FP_DEVICE_FEATURE_CAPTURE)) {
            noImage += (noImage.empty() ? "" : "; ") + names.described;
            continue;
        }
        ++unit;
        found += (found.empty() ? "" : "; ") + names.described;
        if (wanted.kind == ReaderChoice::Kind::UsbId && !usbDeviceTold(device)) {
            printDiagnostic("the USB ids of " + names.described +
                            " cannot be read from this libfprint, so RIDGESCAN_READER=" + setting +
                            " cannot pick it: name its driver instead");
        }
        if (!readerChosen(wanted, fp_device_get_driver(device), names.usb)) {
            continue;
        }
        GError* openError = nullptr;
        if (!fp_device_open_sync(device, nullptr, &openError)) {
            const OpenRefusal refusal = refusalOf(openError);
            std::string line = std::string("cannot open sensor ") + names.described + ": " +
                               (openError != nullptr ? openError->message : "unknown error");
            if (refusal == OpenRefusal::NoAccess) {
                anyNoAccess = true;
                line += "; this user may not open " + names.node + ": " + kRuleAdvice;
            } else if (refusal == OpenRefusal::Busy) {
                anyBusy = true;
                line += std::string("; ") + kBusyAdvice;
            }
            g_clear_error(&openError);
            // libfprint leaves a USB reader's device open when its driver fails to open it (a
            // refused claim): let go of it, so that it is not held until the program ends.
            if (GUsbDevice* usb = usbDeviceOf(device)) {
                g_usb_device_close(usb, nullptr);
                g_object_unref(usb);
            }
            printDiagnostic(line + (wanted.kind == ReaderChoice::Kind::Every ? "; left out" : ""));
            refusals += (refusals.empty() ? "" : "; ") + names.described;
            continue;
        }
        printDiagnostic("unit " + std::to_string(unit) + " is " + fp_device_get_name(device) +
                        " (driver " + fp_device_get_driver(device) + ")");
        readers.push_back(std::make_unique<FprintReader>(device, unit));
    }
    if (!readers.empty()) {
        choice.sensor = std::make_unique<FprintSensor>(context, std::move(readers));
        return choice;
    }
    g_object_unref(context);
    if (!refusals.empty()) {
        choice.status = statusForRefusals(anyNoAccess, anyBusy);
        std::string advice = "see the reason above";
        if (anyNoAccess) {
            advice = kRuleAdvice;
        } else if (anyBusy) {
            advice = kBusyAdvice;
        }
        choice.error = "no sensor would open (" + refusals + "): " + advice;
        return choice;
    }
    choice.status = kDeviceGone;
    if (wanted.kind != ReaderChoice::Kind::Every && !found.empty()) {
        choice.error =
            "RIDGESCAN_READER=" + setting + " matches none of the readers found: " + found;
        return choice;
    }
    if (!noImage.empty()) {
        choice.error =
            "no capture-capable sensor was found: libfprint lists only readers that match "
            "fingers on the chip and deliver no images: " +
            noImage;
        return choice;
    }
    choice.error =
        "no capture-capable sensor was found: libfprint lists no reader that delivers images "
        "(the reader is not plugged in, this libfprint does not support it, or it is a "
        "match-on-chip sensor, which delivers no images)";
    return choice;
}

}  // namespace winbio_standin

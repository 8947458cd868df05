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
#include <fstream>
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
    const std::string which = "capture: unit " + std::to_string(unit) + " (driver " + driver + ")";
    if (image == nullptr) {
        if (error != nullptr && error->domain == FP_DEVICE_RETRY) {
            outcome.status = kBadCapture;
            outcome.rejectDetail = rejectDetailForRetry(error->code);
        } else if (error != nullptr && error->domain == FP_DEVICE_ERROR) {
            outcome.status = statusForDeviceError(error->code);
        } else {
            outcome.status = kFail;
        }
        capture.cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) != FALSE;
        capture.said = which + ": " + (error != nullptr ? error->message : "no image");
        return capture;
    }
    const guint width = fp_image_get_width(image);
    const guint height = fp_image_get_height(image);
    gsize length = 0;
    const guchar* data = fp_image_get_data(image, &length);
    if (width > 0xFFFF || height > 0xFFFF || length < std::size_t{width} * height) {
        capture.said = which + ": the sensor's image (" + std::to_string(width) + " x " +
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
    capture.said = which + ": " + std::to_string(width) + " x " + std::to_string(height);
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
// and device node; and the device instance id the unit list gives it.
struct ReaderNames {
    std::string described;
    std::optional<UsbId> usb;
    std::string node;
    std::string instanceId;
};

// The serial number the kernel read from a USB device when it was plugged in (its sysfs
// attribute, which needs no open of the device), where it has one.
std::optional<std::string> usbSerialNumber(const std::string& portPath) {
    std::ifstream in("/sys/bus/usb/devices/" + portPath + "/serial");
    std::string serial;
    if (!in || !std::getline(in, serial)) {
        return std::nullopt;
    }
    return serial;
}

// The node of an SPI reader, which libfprint keeps in a property of the device.
std::string spiNodeOf(FpDevice* device) {
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(device), "fpi-udev-data-spidev") ==
        nullptr) {
        return {};
    }
    gchar* node = nullptr;
    g_object_get(device, "fpi-udev-data-spidev", &node, nullptr);
    std::string text = node != nullptr ? node : "";
    g_free(node);
    return text;
}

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
        const char* platformId = g_usb_device_get_platform_id(usb);
        const std::string port =
            usbPortPath(platformId != nullptr ? platformId : "").value_or(names.node);
        names.instanceId =
            usbInstanceId(names.usb->vendor, names.usb->product, usbSerialNumber(port), port);
        g_object_unref(usb);
    } else if (const std::string node = spiNodeOf(device); !node.empty()) {
        names.instanceId = std::string("SPI\\") + fp_device_get_driver(device) + "\\" + node;
    } else {
        names.instanceId = std::string("FPRINT\\") + fp_device_get_driver(device);
    }
    names.described += ")";
    return names;
}

// What the unit list says of a reader: libfprint gives its name, its driver and, for a USB
// reader, its ids and node; it has no manufacturer, serial number or firmware version apart, and
// those are left empty.
UnitDescription unitOf(FpDevice* device, WINBIO_UNIT_ID unit, const ReaderNames& names) {
    UnitDescription described;
    described.unitId = unit;
    described.sensorSubType = fp_device_get_scan_type(device) == FP_SCAN_TYPE_SWIPE
                                  ? WINBIO_SENSOR_SUBTYPE_SWIPE
                                  : WINBIO_SENSOR_SUBTYPE_TOUCH;
    described.model = fp_device_get_name(device);
    described.description = std::string("libfprint driver ") + fp_device_get_driver(device);
    if (names.usb) {
        described.description += ", USB " + hex4(names.usb->vendor) + ":" +
                                 hex4(names.usb->product) + " at " + names.node;
    }
    described.deviceInstanceId = names.instanceId;
    return described;
}

OpenRefusal refusalOf(const GError* error) {
    if (error == nullptr) {
        return OpenRefusal::Other;
    }
    return refusalOfUsbError(error->domain == G_USB_DEVICE_ERROR, error->code,
                             error->message != nullptr ? error->message : "");
}

constexpr const char* kRuleAdvice =
    "install the udev rule 70-ridgescan-sensor.rules as the README's quick start shows (from the "
    "package: /usr/share/doc/ridgescan/examples/70-ridgescan-sensor.rules), or run as root";
constexpr const char* kBusyAdvice =
    "another program holds it: fprintd does while a client (a login screen, fprintd-verify, "
    "fprintd-enroll) uses it; end that client or stop fprintd (sudo systemctl stop fprintd)";

// One reader of the pool, with its unit number: its place among the capture-capable readers
// libfprint lists, counted from 1. Opened and closed by the pool, which bounds each wait.
class FprintReader : public PoolReader {
  public:
    // `leftOut`: what a refused open's line ends with, where the others serve on without it.
    FprintReader(FpDevice* device, WINBIO_UNIT_ID unit, ReaderNames names, std::string leftOut)
        : device_(FP_DEVICE(g_object_ref(device))),
          unit_(unit),
          names_(std::move(names)),
          leftOut_(std::move(leftOut)) {}
    ~FprintReader() override {
        // Closed by the pool where it could be; one still busy is let go of as it is (what it
        // runs holds the device until it ends).
        g_object_unref(device_);
        g_clear_object(&cancel_);
    }
    FprintReader(const FprintReader&) = delete;
    FprintReader& operator=(const FprintReader&) = delete;

    std::string name() const override {
        return "unit " + std::to_string(unit_) + ", " + fp_device_get_name(device_) + " (driver " +
               fp_device_get_driver(device_) + ")";
    }

    UnitDescription describe() const override { return unitOf(device_, unit_, names_); }

    void open(std::function<void(ReaderOpen)> finished) override {
        fp_device_open(device_, freshCancel(), onOpened,
                       new OpenCall{std::move(finished), names_,  // NOLINT: freed by onOpened
                                    leftOut_});
    }

    void start(std::function<void(ReaderCapture)> finished) override {
        fp_device_capture(device_, TRUE, freshCancel(), onCaptured,
                          new Call{std::move(finished), unit_,  // NOLINT: freed by onCaptured
                                   fp_device_get_driver(device_)});
    }

    void cancel() override { g_cancellable_cancel(cancel_); }

    void close(std::function<void()> finished) override {
        fp_device_close(device_, nullptr, onClosed,
                        new std::function<void()>(std::move(finished)));  // NOLINT: onClosed
    }

  private:
    // Each call's callback outlives the pool's wait for it where the reader is slow.
    struct OpenCall {
        std::function<void(ReaderOpen)> finished;
        ReaderNames names;
        std::string leftOut;
    };
    struct Call {
        std::function<void(ReaderCapture)> finished;
        WINBIO_UNIT_ID unit;
        std::string driver;
    };

    GCancellable* freshCancel() {
        g_clear_object(&cancel_);
        cancel_ = g_cancellable_new();
        return cancel_;
    }

    static void onOpened(GObject* source, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<OpenCall> call(static_cast<OpenCall*>(data));
        GError* error = nullptr;
        ReaderOpen opened;
        opened.opened = fp_device_open_finish(FP_DEVICE(source), result, &error) != FALSE;
        if (!opened.opened) {
            opened.refusal = refusalOf(error);
            opened.said = "cannot open sensor " + call->names.described + ": " +
                          (error != nullptr ? error->message : "unknown error");
            if (opened.refusal == OpenRefusal::NoAccess) {
                opened.said += "; this user may not open " + call->names.node + ": " + kRuleAdvice;
            } else if (opened.refusal == OpenRefusal::Busy) {
                opened.said += std::string("; ") + kBusyAdvice;
            }
            opened.said += call->leftOut;
            // libfprint leaves a USB reader's device open when its driver fails to open it (a
            // refused claim): let go of it, so that it is not held until the program ends.
            if (GUsbDevice* usb = usbDeviceOf(FP_DEVICE(source))) {
                g_usb_device_close(usb, nullptr);
                g_object_unref(usb);
            }
        }
        g_clear_error(&error);
        call->finished(std::move(opened));
    }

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

    static void onClosed(GObject* source, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<std::function<void()>> finished(
            static_cast<std::function<void()>*>(data));
        fp_device_close_finish(FP_DEVICE(source), result, nullptr);
        (*finished)();
    }

    FpDevice* device_;
    WINBIO_UNIT_ID unit_;
    ReaderNames names_;
    std::string leftOut_;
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

    ReaderPool& pool() { return pool_; }
    // None of the readers serves: every session open fails with `status`, and says why.
    void refuse(HRESULT status, std::string why) {
        refusal_ = status;
        why_ = std::move(why);
    }

    HRESULT openSession(WINBIO_SESSION_HANDLE) override {
        if (refusal_ < 0) {
            printDiagnostic(why_);
        }
        return refusal_;
    }
    void closeSession(WINBIO_SESSION_HANDLE) override {}
    CaptureOutcome capture(WINBIO_SESSION_HANDLE) override { return pool_.capture(); }
    std::vector<UnitDescription> units() override { return pool_.units(); }

  private:
    // In this order, so that the readers close before their context goes.
    std::unique_ptr<FpContext, ContextRelease> context_;
    GLibLoop loop_;
    ReaderPool pool_;
    HRESULT refusal_ = kOk;
    std::string why_;
};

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
    std::vector<std::string> described;  // each reader's, in the same order
    std::vector<std::string> serves;     // and what is said of it when it opens
    std::string found;    // every capture-capable reader, for a setting that matches none
    std::string noImage;  // every reader that gives no images
    WINBIO_UNIT_ID unit = 0;
    const std::string leftOut = wanted.kind == ReaderChoice::Kind::Every ? "; left out" : "";
    for (guint i = 0; devices != nullptr && i < devices->len; ++i) {
        auto* device = static_cast<FpDevice*>(g_ptr_array_index(devices, i));
        ReaderNames names = namesOf(device);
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
        described.push_back(names.described);
        serves.push_back("unit " + std::to_string(unit) + " is " + fp_device_get_name(device) +
                         " (driver " + fp_device_get_driver(device) + ")");
        readers.push_back(std::make_unique<FprintReader>(device, unit, std::move(names), leftOut));
    }
    if (!readers.empty()) {
        // Every chosen reader opens at once, each wait bounded; those that open serve.
        auto sensor = std::make_unique<FprintSensor>(context, std::move(readers));
        const auto openings = sensor->pool().open();
        bool anyNoAccess = false;
        bool anyBusy = false;
        bool anyLate = false;
        std::string refusals;  // the chosen readers that would not open
        for (std::size_t i = 0; i < openings.size(); ++i) {
            const ReaderPool::Opening& opening = openings[i];
            if (opening.opened == ReaderPool::Opened::Yes) {
                printDiagnostic(serves[i]);
                continue;
            }
            printDiagnostic(opening.result.said);
            anyNoAccess = anyNoAccess || opening.result.refusal == OpenRefusal::NoAccess;
            anyBusy = anyBusy || opening.result.refusal == OpenRefusal::Busy;
            anyLate = anyLate || opening.opened == ReaderPool::Opened::NotInTime;
            refusals += (refusals.empty() ? "" : "; ") + described[i];
        }
        if (sensor->pool().size() == 0) {
            std::string advice = "see the reason above";
            if (anyNoAccess) {
                advice = kRuleAdvice;
            } else if (anyBusy) {
                advice = kBusyAdvice;
            }
            // Readers that never answered are as good as missing; a cause the user can mend
            // comes first.
            sensor->refuse(!anyNoAccess && !anyBusy && anyLate
                               ? kDeviceGone
                               : statusForRefusals(anyNoAccess, anyBusy),
                           "no sensor would open (" + refusals + "): " + advice);
        }
        choice.sensor = std::move(sensor);
        return choice;
    }
    g_object_unref(context);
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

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
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ridgescan/platform_api.h"
#include "winbio/diagnostics.h"
#include "winbio/fprint_mapping.h"
#include "winbio/sample_record.h"
#include "winbio/sensor.h"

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

// One reader that opened, and its unit number: its place among the capture-capable readers
// libfprint lists, counted from 1.
struct Reader {
    FpDevice* device;
    WINBIO_UNIT_ID unit;
};

// One reader's capture, while every reader waits for a finger.
struct Pending {
    FpImage* image = nullptr;
    GError* error = nullptr;
    unsigned finishedAs = 0;  // 1 for the first capture to finish, 0 while it runs
    unsigned* finished = nullptr;
};

void onCaptured(GObject* source, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    pending->image = fp_device_capture_finish(FP_DEVICE(source), result, &pending->error);
    pending->finishedAs = ++*pending->finished;
}

// Every reader that opened, as the system pool on Windows: each capture waits on all of them,
// and the first reader to finish (with an image, or with a swipe it rejects) answers it.
class FprintSensor : public Sensor {
  public:
    FprintSensor(FpContext* context, std::vector<Reader> readers)
        : context_(context), readers_(std::move(readers)) {}
    ~FprintSensor() override {
        for (const Reader& reader : readers_) {
            fp_device_close_sync(reader.device, nullptr, nullptr);
            g_object_unref(reader.device);
        }
        g_object_unref(context_);
    }
    FprintSensor(const FprintSensor&) = delete;
    FprintSensor& operator=(const FprintSensor&) = delete;

    HRESULT openSession(WINBIO_SESSION_HANDLE) override { return kOk; }
    void closeSession(WINBIO_SESSION_HANDLE) override {}

    CaptureOutcome capture(WINBIO_SESSION_HANDLE) override {
        std::vector<Pending> pending(readers_.size());
        unsigned finished = 0;
        GCancellable* cancel = g_cancellable_new();
        for (std::size_t i = 0; i < readers_.size(); ++i) {
            pending[i].finished = &finished;
            fp_device_capture(readers_[i].device, TRUE, cancel, onCaptured, &pending[i]);
        }
        while (finished == 0) {
            g_main_context_iteration(nullptr, TRUE);
        }
        // The others' captures are cancelled, and finish before the next capture begins.
        g_cancellable_cancel(cancel);
        while (finished < readers_.size()) {
            g_main_context_iteration(nullptr, TRUE);
        }
        g_object_unref(cancel);
        CaptureOutcome outcome;
        for (std::size_t i = 0; i < readers_.size(); ++i) {
            if (pending[i].finishedAs == 1) {
                outcome = outcomeOf(readers_[i], pending[i].image, pending[i].error);
            }
            if (pending[i].image != nullptr) {
                g_object_unref(pending[i].image);
            }
            g_clear_error(&pending[i].error);
        }
        return outcome;
    }

  private:
    static CaptureOutcome outcomeOf(const Reader& reader, FpImage* image, const GError* error) {
        CaptureOutcome outcome;
        outcome.unitId = reader.unit;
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
            return outcome;
        }
        const std::size_t pixels = std::size_t{width} * height;
        outcome.sample = makeSampleRecord(static_cast<std::uint16_t>(width),
                                          static_cast<std::uint16_t>(height), pixels);
        if (!outcome.sample.bytes) {
            outcome.status = kOutOfMemory;
        } else if (pixels > 0) {
            std::memcpy(outcome.sample.image, data, pixels);
        }
        return outcome;
    }

    FpContext* context_;
    std::vector<Reader> readers_;
};

// The reader's USB device, where it is one: libfprint keeps it in a property of the device.
GUsbDevice* usbDeviceOf(FpDevice* device) {
    GUsbDevice* usb = nullptr;
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(device), "fpi-usb-device") != nullptr) {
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

// What a refused open says of its cause. The USB layer (GUsb) has its own code for a node this
// user may not open. A claim refused because another program holds the reader has no code of its
// own in GUsb 0.3 (it is an internal error there), but its message carries libusb's error
// number, LIBUSB_ERROR_BUSY (-6), as "[-6]" at its end.
OpenRefusal refusalOf(const GError* error) {
    if (error == nullptr || error->domain != G_USB_DEVICE_ERROR) {
        return OpenRefusal::Other;
    }
    if (error->code == G_USB_DEVICE_ERROR_PERMISSION_DENIED) {
        return OpenRefusal::NoAccess;
    }
    const std::string_view message = error->message != nullptr ? error->message : "";
    return message.ends_with("[-6]") ? OpenRefusal::Busy : OpenRefusal::Other;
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

SensorChoice makeFprintSensor(const char* readerSetting) {
    SensorChoice choice;
    static const bool logging = [] {
        g_log_set_writer_func(logToStderr, nullptr, nullptr);
        return true;
    }();
    (void)logging;
    const ReaderChoice wanted = parseReaderChoice(readerSetting);
    if (wanted.kind == ReaderChoice::Kind::Unusable) {
        choice.error = "RIDGESCAN_READER=" + std::string(readerSetting) +
                       " names no reader: give a libfprint driver's name (aes3500) or a USB "
                       "vendor:product in hexadecimal (08ff:5731)";
        choice.status = kDeviceGone;
        return choice;
    }
    FpContext* context = fp_context_new();
    GPtrArray* devices = fp_context_get_devices(context);
    std::vector<Reader> readers;
    std::string found;  // every capture-capable reader, for a setting that matches none
    WINBIO_UNIT_ID unit = 0;
    bool anyNoAccess = false;
    bool anyBusy = false;
    std::string refusals;  // the chosen readers that would not open
    for (guint i = 0; devices != nullptr && i < devices->len; ++i) {
        auto* device = static_cast<FpDevice*>(g_ptr_array_index(devices, i));
        if (!fp_device_has_feature(device, FP_DEVICE_FEATURE_CAPTURE)) {
            continue;
        }
        ++unit;
        const ReaderNames names = namesOf(device);
        found += (found.empty() ? "" : "; ") + names.described;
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
        g_object_ref(device);
        readers.push_back({device, unit});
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
        choice.error = "RIDGESCAN_READER=" + std::string(readerSetting) +
                       " matches none of the readers found: " + found;
        return choice;
    }
    choice.error =
        "no capture-capable sensor was found: libfprint lists no reader that delivers images "
        "(the reader is not plugged in, this libfprint does not support it, or it is a "
        "match-on-chip sensor, which delivers no images)";
    return choice;
}

}  // namespace winbio_standin

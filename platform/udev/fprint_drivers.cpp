/*
 * Walks GObject's type tree below two libfprint base types and sorts the concrete drivers into
 * those that take images and the rest, each held as its driverKey.
 */
#include "udev/fprint_drivers.h"

#include <glib-object.h>
#include <glib.h>
#include <libfprint-2/fprint.h>

#include <set>
#include <string>

#include "udev/sensor_rules.h"

extern "C" GType fp_image_device_get_type(void);  // exported, not in libfprint's public headers

namespace sensor_rules {

namespace {

void collect(GType type, std::set<std::string>& keys) {
    guint count = 0;
    GType* children = g_type_children(type, &count);
    for (guint i = 0; i < count; ++i) {
        // An abstract type is no driver, but the walk still goes below it.
        if (!G_TYPE_IS_ABSTRACT(children[i])) {
            keys.insert(driverKey(g_type_name(children[i])));
        }
        collect(children[i], keys);
    }
    g_free(children);
}

}  // namespace

Drivers registeredDrivers() {
    // A context registers every driver's type.
    FpContext* context = fp_context_new();
    Drivers drivers;
    collect(fp_image_device_get_type(), drivers.image);
    // Image drivers are devices too, so this walk finds them again and the loop below drops them.
    std::set<std::string> all;
    collect(fp_device_get_type(), all);
    g_object_unref(context);
    for (const std::string& key : all) {
        if (!drivers.image.contains(key)) {
            drivers.noImage.insert(key);
        }
    }
    return drivers;
}

}  // namespace sensor_rules

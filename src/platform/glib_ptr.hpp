// Owners of what GLib hands out: a reference to a GObject, and a string to free with g_free. The GTK
// parts of the platform layer and of the host both hold their objects through these.
#pragma once

#include <glib-object.h>

#include <memory>

namespace orlek::platform {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

// Owns one reference: the one a constructor or a "new" function gave the caller, or one taken with
// `new_reference`.
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes a reference of the caller's own to an object someone else owns, so it stays alive for as long
// as the caller holds it.
template <class T>
GObjectPtr<T> new_reference(T* object) {
  if (object != nullptr) g_object_ref(object);
  return GObjectPtr<T>(object);
}

struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};

// A string that GLib allocated for the caller.
using GTextPtr = std::unique_ptr<gchar, GFree>;

}  // namespace orlek::platform

#pragma once
// Owning pointers for GLib and GObject values. Each kind of value is released the one way GLib
// wants (g_object_unref, g_free, g_error_free ...), once, on every path out of the scope that
// owns it; `out()` lends the pointer's slot to GLib's out-parameters (GError**, gchar**).
#include <glib-object.h>

#include <utility>

namespace torvanel::platform::glib {

template <typename T, auto Release>
class Owned {
 public:
  Owned() = default;
  explicit Owned(T* value) : value_(value) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  Owned(Owned&& other) noexcept : value_(other.release()) {}
  Owned& operator=(Owned&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~Owned() { reset(); }

  T* get() const { return value_; }
  T* operator->() const { return value_; }
  explicit operator bool() const { return value_ != nullptr; }

  // Gives the value up without releasing it (for a call that takes ownership).
  [[nodiscard]] T* release() { return std::exchange(value_, nullptr); }
  void reset(T* value = nullptr) {
    if (T* old = std::exchange(value_, value)) Release(old);
  }
  // Releases what it holds and lends its slot to a function that stores a new value there.
  T** out() {
    reset();
    return &value_;
  }

 private:
  T* value_ = nullptr;
};

template <typename T>
using ObjectPtr = Owned<T, g_object_unref>;
using CharPtr = Owned<gchar, g_free>;
using ErrorPtr = Owned<GError, g_error_free>;
using VariantPtr = Owned<GVariant, g_variant_unref>;
using BytesPtr = Owned<GBytes, g_bytes_unref>;

inline void free_string_list(GList* list) { g_list_free_full(list, g_free); }
inline void free_string_slist(GSList* list) { g_slist_free_full(list, g_free); }
// A list whose items are borrowed (gtk_container_get_children), and lists that own their
// strings too (gtk_file_chooser_get_filenames, notify_get_server_caps).
using ListPtr = Owned<GList, g_list_free>;
using StringListPtr = Owned<GList, free_string_list>;
using StringSListPtr = Owned<GSList, free_string_slist>;

// Takes a reference of its own to a value somebody else owns.
template <typename T>
ObjectPtr<T> add_ref(T* object) {
  return ObjectPtr<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

}  // namespace torvanel::platform::glib

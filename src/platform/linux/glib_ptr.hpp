#pragma once
#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <string>
#include <utility>

namespace tolvane::glib {

struct ObjectUnref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
// Owns one full reference to a GObject.
template <class T> using Object = std::unique_ptr<T, ObjectUnref>;

// Keeps a widget (floating when made) beyond its parent: the reference is sunk
// into the holder.
template <class T> Object<T> sunk(T* widget) {
    return Object<T>(static_cast<T*>(g_object_ref_sink(widget)));
}

struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
// Owns one reference to a GVariant (sink a floating one first).
using Variant = std::unique_ptr<GVariant, VariantUnref>;

struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using Error = std::unique_ptr<GError, ErrorFree>;

struct Free {
    void operator()(gpointer p) const { g_free(p); }
};
template <class T> using Owned = std::unique_ptr<T, Free>;

struct HashTableUnref {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using HashTable = std::unique_ptr<GHashTable, HashTableUnref>;

struct BytesUnref {
    void operator()(GBytes* b) const { g_bytes_unref(b); }
};
using Bytes = std::unique_ptr<GBytes, BytesUnref>;

struct ByteArrayUnref {
    void operator()(GByteArray* a) const { g_byte_array_unref(a); }
};
using ByteArray = std::unique_ptr<GByteArray, ByteArrayUnref>;

struct UriUnref {
    void operator()(GUri* u) const { g_uri_unref(u); }
};
using Uri = std::unique_ptr<GUri, UriUnref>;

// Collects a GError out-parameter into an owner: `call(..., out.receive())`.
class ErrorSlot {
public:
    GError** receive() { return &raw_; }
    Error take() { return Error(std::exchange(raw_, nullptr)); }
    explicit operator bool() const { return raw_ != nullptr; }
    std::string message() const { return raw_ ? raw_->message : ""; }
    bool matches(GQuark domain, int code) const {
        return raw_ && g_error_matches(raw_, domain, code);
    }
    ~ErrorSlot() {
        if (raw_)
            g_error_free(raw_);
    }

private:
    GError* raw_ = nullptr;
};

} // namespace tolvane::glib

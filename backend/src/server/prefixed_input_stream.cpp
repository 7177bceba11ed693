/*
 * A GInputStream subclass that first hands out the bytes held in a prefix string and then reads
 * from a base stream, through both the blocking read and the GPollableInputStream interface. Every
 * read path checks left() first, so the prefix is used up before the base is touched, and
 * take_prefix frees the prefix's memory once it is empty. The object holds a reference to the base
 * and owns the prefix string by pointer: init allocates it and finalize deletes it. Closing the
 * stream closes the base.
 */
#include "server/prefixed_input_stream.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace qx::server {
namespace {

// The parent must be the first member for GObject casts to work. The string lives behind a pointer
// because GObject zero-fills instance memory and runs no C++ constructors.
struct PrefixedInputStream {
    GInputStream parent;
    GInputStream* base;
    std::string* prefix;
    // The number of prefix bytes already handed out.
    std::size_t offset;
};

struct PrefixedInputStreamClass {
    GInputStreamClass parent_class;
};

GType prefixed_input_stream_get_type();
void prefixed_pollable_init(GPollableInputStreamInterface* iface);

// GLib's type macros want a C-style class; the C++ members live behind pointers.
G_DEFINE_TYPE_WITH_CODE(PrefixedInputStream, prefixed_input_stream, G_TYPE_INPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_POLLABLE_INPUT_STREAM, prefixed_pollable_init))

PrefixedInputStream* self_of(gpointer object) {
    return reinterpret_cast<PrefixedInputStream*>(object);
}

// For example, a 10-byte prefix with offset 4 has 6 bytes left.
std::size_t left(const PrefixedInputStream* self) {
    return self->prefix->size() - self->offset;
}

// Copies at most `count` bytes. With count 4096 and 6 bytes left, it returns 6, a short read that
// stream readers accept.
gssize take_prefix(PrefixedInputStream* self, void* buffer, gsize count) {
    auto n = std::min<std::size_t>(count, left(self));
    std::memcpy(buffer, self->prefix->data() + self->offset, n);
    self->offset += n;
    if (left(self) == 0) { // all given out: give the memory back
        // Swapping with an empty string releases the capacity, which clear() need not do.
        // Resetting offset keeps left() at 0.
        std::string().swap(*self->prefix);
        self->offset = 0;
    }
    return static_cast<gssize>(n);
}

gssize read_fn(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable,
               GError** error) {
    auto* self = self_of(stream);
    // A read that empties the prefix returns only prefix bytes; the base is first read on the
    // following call.
    if (left(self) > 0) return take_prefix(self, buffer, count);
    return g_input_stream_read(self->base, buffer, count, cancellable, error);
}

gboolean close_fn(GInputStream* stream, GCancellable* cancellable, GError** error) {
    // Close goes straight to the base. Any unread prefix is left in place.
    return g_input_stream_close(self_of(stream)->base, cancellable, error);
}

gboolean can_poll(GPollableInputStream* stream) {
    return g_pollable_input_stream_can_poll(G_POLLABLE_INPUT_STREAM(self_of(stream)->base));
}

gboolean is_readable(GPollableInputStream* stream) {
    auto* self = self_of(stream);
    // The stream counts as readable while prefix bytes remain, even if the socket itself has
    // nothing yet.
    return left(self) > 0 ||
           g_pollable_input_stream_is_readable(G_POLLABLE_INPUT_STREAM(self->base));
}

GSource* create_source(GPollableInputStream* stream, GCancellable* cancellable) {
    auto* self = self_of(stream);
    // Ready at once while bytes read before remain, else when the connection has more.
    // (The pollable source gives the child its callback; a second one would destroy it.)
    GSource* child =
        left(self) > 0
            ? g_timeout_source_new(0)
            : g_pollable_input_stream_create_source(G_POLLABLE_INPUT_STREAM(self->base), nullptr);
    // The pollable source holds its own reference to the child, so dropping ours ties the child's
    // lifetime to the returned source.
    GSource* source = g_pollable_source_new_full(stream, child, cancellable);
    g_source_unref(child);
    return source;
}

gssize read_nonblocking(GPollableInputStream* stream, void* buffer, gsize count, GError** error) {
    auto* self = self_of(stream);
    // Mirrors read_fn without blocking. No cancellable is passed on to the base.
    if (left(self) > 0) return take_prefix(self, buffer, count);
    return g_pollable_input_stream_read_nonblocking(G_POLLABLE_INPUT_STREAM(self->base), buffer,
                                                    count, nullptr, error);
}

// Frees this type's own fields before chaining up, because the parent's finalize ends the
// instance.
void finalize(GObject* object) {
    auto* self = self_of(object);
    delete self->prefix;
    g_clear_object(&self->base);
    G_OBJECT_CLASS(prefixed_input_stream_parent_class)->finalize(object);
}

void prefixed_input_stream_class_init(PrefixedInputStreamClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = finalize;
    auto* input = G_INPUT_STREAM_CLASS(klass);
    input->read_fn = read_fn;
    input->close_fn = close_fn;
}

// Runs inside g_object_new, before prefixed_input_stream_new fills in base and prefix.
void prefixed_input_stream_init(PrefixedInputStream* self) {
    self->base = nullptr;
    self->prefix = new std::string(); // owned by the GObject, deleted in finalize
    self->offset = 0;
}

void prefixed_pollable_init(GPollableInputStreamInterface* iface) {
    iface->can_poll = can_poll;
    iface->is_readable = is_readable;
    iface->create_source = create_source;
    iface->read_nonblocking = read_nonblocking;
}

} // namespace

// The caller owns the returned reference. The base gains a reference held until finalize.
GInputStream* prefixed_input_stream_new(GInputStream* base, std::string prefix) {
    auto* self = self_of(g_object_new(prefixed_input_stream_get_type(), nullptr));
    self->base = G_INPUT_STREAM(g_object_ref(base));
    *self->prefix = std::move(prefix);
    return G_INPUT_STREAM(self);
}

} // namespace qx::server

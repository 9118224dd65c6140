/*
 * Stands between the reader and a library that is opened at run time. load() opens it and reports
 * failure; after that, each forwarding function at the end finds its real counterpart through
 * symbol() on its first call and keeps the address. All of them share the one handle held in
 * library(), which is never closed, so the kept addresses stay valid for the life of the process.
 * load() must have returned true before a forwarder is called, since a forwarder has no way to
 * report an error and symbol() ends the process instead.
 */
#include "mime/reader/GMimeLoader.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include <gmime/gmime.h>

#include "log/LogBase.h"

namespace {

// The GMime 3 library as the dynamic loader knows it (its SONAME): the name stays the
// same across every 3.x release.
constexpr const char* kLibrary = "libgmime-3.0.so.0";

void* library() {
    // Initialised once, even when threads race to it. A failed dlopen is remembered too: the
    // handle stays null and the library is not tried again in this process. RTLD_NOW resolves the
    // library's function references here, so an unresolved one fails the load instead of a later
    // call. RTLD_LOCAL keeps its symbols out of the lookup for libraries loaded afterwards.
    static void* const handle = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    return handle;
}

// The library's own definition of name. Reached only after load() succeeded, so a
// missing one is a library that is not GMime 3: nothing sensible can go on.
void* symbol(const char* name) {
    void* handle = library();
    // Looking up through the handle searches the library and its dependencies, not the program.
    // That is why the GObject functions are found through GMime's handle, and why the lookup does
    // not return the forwarder of the same name, which would then call itself without end.
    void* address = handle ? dlsym(handle, name) : nullptr;
    // A null handle ends here as well, so a forwarder called after a failed load stops with a
    // message instead of jumping to a null address.
    if (!address) {
        std::fprintf(stderr, "webkeep: %s has no %s\n", kLibrary, name);
        std::abort();
    }
    return address;
}

}  // namespace

bool gmimeloader::load(LogBase& log) {
    if (library()) return true;
    // dlerror gives its text once and then clears it. As dlopen is not run again, a later failing
    // call usually has no reason to log, hence the null test below.
    const char* why = dlerror();
    log.logError("The MIME library could not be loaded.");
    log.logData("library", kLibrary);
    if (why) log.logData("reason", why);
    return false;
}

// Each GMime (and GObject) function the reader calls, with GMime's own declaration,
// handing on to the loaded library. The address is looked up on the first call.
#define WK_GMIME_FORWARD(ret, name, params, args)                                      \
    extern "C" ret name params {                                                       \
        static const auto real = reinterpret_cast<decltype(&name)>(symbol(#name));    \
        return real args;                                                             \
    }

// The names, parameters and return types must match the GMime and GLib headers, or the extern "C"
// definition conflicts with the header's declaration. The type functions and the g_type_check ones
// are listed because macros such as GMIME_IS_PART and GMIME_STREAM_MEM expand to calls of them. A
// function newly used by the reader, directly or through a macro, needs an entry here. For
// g_mime_init the last line of the macro becomes "return real ();", which C++ allows in a void
// function. Variadic functions cannot be passed on this way.
WK_GMIME_FORWARD(GMimeContentEncoding, g_mime_data_wrapper_get_encoding, (GMimeDataWrapper* wrapper), (wrapper))
WK_GMIME_FORWARD(GMimeStream*, g_mime_data_wrapper_get_stream, (GMimeDataWrapper* wrapper), (wrapper))
WK_GMIME_FORWARD(GMimeFilter*, g_mime_filter_basic_new, (GMimeContentEncoding encoding, gboolean encode), (encoding, encode))
WK_GMIME_FORWARD(const char*, g_mime_header_get_name, (GMimeHeader* header), (header))
WK_GMIME_FORWARD(gint64, g_mime_header_get_offset, (GMimeHeader* header), (header))
WK_GMIME_FORWARD(const char*, g_mime_header_get_raw_value, (GMimeHeader* header), (header))
WK_GMIME_FORWARD(int, g_mime_header_list_get_count, (GMimeHeaderList* headers), (headers))
WK_GMIME_FORWARD(GMimeHeader*, g_mime_header_list_get_header_at, (GMimeHeaderList* headers, int index), (headers, index))
WK_GMIME_FORWARD(void, g_mime_init, (void), ())
WK_GMIME_FORWARD(GMimeObject*, g_mime_message_get_mime_part, (GMimeMessage* message), (message))
WK_GMIME_FORWARD(GMimeMessage*, g_mime_message_part_get_message, (GMimeMessagePart* part), (part))
WK_GMIME_FORWARD(GType, g_mime_message_part_get_type, (void), ())
WK_GMIME_FORWARD(const char*, g_mime_multipart_get_boundary, (GMimeMultipart* multipart), (multipart))
WK_GMIME_FORWARD(int, g_mime_multipart_get_count, (GMimeMultipart* multipart), (multipart))
WK_GMIME_FORWARD(GMimeObject*, g_mime_multipart_get_part, (GMimeMultipart* multipart, int index), (multipart, index))
WK_GMIME_FORWARD(const char*, g_mime_multipart_get_prologue, (GMimeMultipart* multipart), (multipart))
WK_GMIME_FORWARD(GType, g_mime_multipart_get_type, (void), ())
WK_GMIME_FORWARD(GMimeHeaderList*, g_mime_object_get_header_list, (GMimeObject* object), (object))
WK_GMIME_FORWARD(GType, g_mime_object_get_type, (void), ())
WK_GMIME_FORWARD(ssize_t, g_mime_object_write_to_stream, (GMimeObject* object, GMimeFormatOptions* options, GMimeStream* stream), (object, options, stream))
WK_GMIME_FORWARD(GMimeMessage*, g_mime_parser_construct_message, (GMimeParser* parser, GMimeParserOptions* options), (parser, options))
WK_GMIME_FORWARD(GMimeObject*, g_mime_parser_construct_part, (GMimeParser* parser, GMimeParserOptions* options), (parser, options))
WK_GMIME_FORWARD(GMimeParser*, g_mime_parser_new_with_stream, (GMimeStream* stream), (stream))
WK_GMIME_FORWARD(void, g_mime_parser_set_format, (GMimeParser* parser, GMimeFormat format), (parser, format))
WK_GMIME_FORWARD(GMimeDataWrapper*, g_mime_part_get_content, (GMimePart* mime_part), (mime_part))
WK_GMIME_FORWARD(GType, g_mime_part_get_type, (void), ())
WK_GMIME_FORWARD(int, g_mime_stream_filter_add, (GMimeStreamFilter* stream, GMimeFilter* filter), (stream, filter))
WK_GMIME_FORWARD(GType, g_mime_stream_filter_get_type, (void), ())
WK_GMIME_FORWARD(GMimeStream*, g_mime_stream_filter_new, (GMimeStream* stream), (stream))
WK_GMIME_FORWARD(GMimeStream*, g_mime_stream_fs_new, (int fd), (fd))
WK_GMIME_FORWARD(gint64, g_mime_stream_length, (GMimeStream* stream), (stream))
WK_GMIME_FORWARD(GByteArray*, g_mime_stream_mem_get_byte_array, (GMimeStreamMem* mem), (mem))
WK_GMIME_FORWARD(GType, g_mime_stream_mem_get_type, (void), ())
WK_GMIME_FORWARD(GMimeStream*, g_mime_stream_mem_new, (void), ())
WK_GMIME_FORWARD(GMimeStream*, g_mime_stream_mem_new_with_buffer, (const char* buffer, size_t len), (buffer, len))
WK_GMIME_FORWARD(ssize_t, g_mime_stream_read, (GMimeStream* stream, char* buf, size_t len), (stream, buf, len))
WK_GMIME_FORWARD(int, g_mime_stream_reset, (GMimeStream* stream), (stream))
WK_GMIME_FORWARD(void, g_mime_stream_set_bounds, (GMimeStream* stream, gint64 start, gint64 end), (stream, start, end))
WK_GMIME_FORWARD(GMimeStream*, g_mime_stream_substream, (GMimeStream* stream, gint64 start, gint64 end), (stream, start, end))
WK_GMIME_FORWARD(void, g_object_unref, (gpointer object), (object))
WK_GMIME_FORWARD(GTypeInstance*, g_type_check_instance_cast, (GTypeInstance* instance, GType iface_type), (instance, iface_type))
WK_GMIME_FORWARD(gboolean, g_type_check_instance_is_a, (GTypeInstance* instance, GType iface_type), (instance, iface_type))
WK_GMIME_FORWARD(GType, g_mime_stream_get_type, (void), ())
WK_GMIME_FORWARD(void, g_mime_stream_construct, (GMimeStream* stream, gint64 start, gint64 end), (stream, start, end))
WK_GMIME_FORWARD(GObject*, g_object_new_with_properties,
                 (GType object_type, guint n_properties, const char* names[], const GValue values[]),
                 (object_type, n_properties, names, values))
WK_GMIME_FORWARD(gpointer, g_type_class_peek_parent, (gpointer g_class), (g_class))
WK_GMIME_FORWARD(GType, g_type_register_static,
                 (GType parent_type, const gchar* type_name, const GTypeInfo* info, GTypeFlags flags),
                 (parent_type, type_name, info, flags))

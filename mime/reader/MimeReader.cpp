#include "mime/reader/MimeReader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "log/LogBase.h"
#include "mime/MimeMessage2.h"
#include "base/AsciiCase.h"
#include "text/Charset.h"
#include "base/DataBuffer.h"
#include "base/StringBuffer.h"
#include "mime/reader/GMimeLoader.h"

#include <algorithm>
#include <initializer_list>
#include <gmime/gmime.h>

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// GMime is loaded and initialised on the first archive read, never by a capture.
bool initGMime(LogBase& log) {
    if (!gmimeloader::load(log)) return false;
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
    return true;
}

// Owns one GObject reference.
template <class T>
struct GRef {
    T* p = nullptr;
    explicit GRef(T* q) : p(q) {}
    ~GRef() {
        if (p) g_object_unref(p);
    }
    GRef(const GRef&) = delete;
    GRef& operator=(const GRef&) = delete;
};

// A header value as the archive wrote it, unfolded: line breaks removed, blanks and
// TABs around the value dropped.
std::string unfold(const char* raw) {
    std::string out;
    if (!raw) return out;
    for (const char* p = raw; *p; ++p)
        if (*p != '\r' && *p != '\n') out.push_back(*p);
    size_t b = 0, e = out.size();
    while (b < e && (out[b] == ' ' || out[b] == '\t')) ++b;
    while (e > b && (out[e - 1] == ' ' || out[e - 1] == '\t')) --e;
    return out.substr(b, e - b);
}

// Appends the header fields of the objects to part, in the order they stand in the
// text. GMime keeps a message's own fields and its top part's content fields in two
// lists; their offsets in the text put them back in one order.
void copyHeaders(std::initializer_list<GMimeObject*> objs, MimeMessage2& part, LogBase& log) {
    struct Field { gint64 offset; size_t seq; GMimeHeader* h; };
    std::vector<Field> fields;
    for (GMimeObject* obj : objs) {
        GMimeHeaderList* list = obj ? g_mime_object_get_header_list(obj) : nullptr;
        if (!list) continue;
        int n = g_mime_header_list_get_count(list);
        for (int i = 0; i < n; ++i) {
            GMimeHeader* h = g_mime_header_list_get_header_at(list, i);
            if (h) fields.push_back({g_mime_header_get_offset(h), fields.size(), h});
        }
    }
    if (objs.size() > 1)
        std::stable_sort(fields.begin(), fields.end(),
                         [](const Field& a, const Field& b) { return a.offset < b.offset; });
    for (const Field& f : fields) {
        const char* name = g_mime_header_get_name(f.h);
        if (!name || !*name) continue;
        std::string value = unfold(g_mime_header_get_raw_value(f.h));
        part.addHeaderFieldRaw(name, value.c_str(), log);
    }
}

// The line break before a delimiter belongs to the delimiter. When the delimiter ends
// the archive with no line break after it, GMime gives the part before it only the LF
// of that CRLF: a content that ends in CR with LF the next byte in the archive is cut
// before that CR. (A content GMime cut rightly is followed by the CR of CRLF.)
// archiveEnd is the length of the archive the content's bounds count in: a content
// that ends the archive has no next byte, and a stream bounded past its buffer's end
// would be read past it.
void dropDelimiterCr(GMimeStream* raw, gint64 archiveEnd) {
    const gint64 end = raw->bound_end;
    if (end <= raw->bound_start || end + 1 > archiveEnd) return;
    char last[2] = {0, 0};
    GRef<GMimeStream> tail(g_mime_stream_substream(raw, end - 1, end + 1));
    if (!tail.p || g_mime_stream_read(tail.p, last, 2) != 2) return;
    if (last[0] == '\r' && last[1] == '\n') g_mime_stream_set_bounds(raw, raw->bound_start, end - 1);
}

// Appends an object's decoded content (leaf) or whole text (embedded message) to out.
// A leaf's content is decoded as it is read from the archive, straight into out.
void leafBytes(GMimeObject* obj, gint64 archiveEnd, DataBuffer& out) {
    if (GMIME_IS_PART(obj)) {
        GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(obj));
        GMimeStream* raw = content ? g_mime_data_wrapper_get_stream(content) : nullptr;
        if (!raw) return;
        dropDelimiterCr(raw, archiveEnd);
        GMimeContentEncoding encoding = g_mime_data_wrapper_get_encoding(content);
        g_mime_stream_reset(raw);
        gint64 rawLength = g_mime_stream_length(raw);
        GRef<GMimeStream> decoded(g_mime_stream_filter_new(raw));
        if (encoding == GMIME_CONTENT_ENCODING_BASE64 || encoding == GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE ||
            encoding == GMIME_CONTENT_ENCODING_UUENCODE) {
            GMimeFilter* filter = g_mime_filter_basic_new(encoding, FALSE);
            g_mime_stream_filter_add(GMIME_STREAM_FILTER(decoded.p), filter);
            g_object_unref(filter);
        }
        if (rawLength > 0) {
            size_t expected = size_t(rawLength);
            if (encoding == GMIME_CONTENT_ENCODING_BASE64) expected = expected / 4 * 3;
            out.reserve(out.getSize() + expected);
        }
        std::vector<char> buf(1 << 16);
        for (;;) {
            ssize_t n = g_mime_stream_read(decoded.p, buf.data(), buf.size());
            if (n <= 0) break;
            out.append(buf.data(), size_t(n));
        }
        g_mime_stream_reset(raw);
    } else if (GMIME_IS_MESSAGE_PART(obj)) {
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(obj));
        if (!inner) return;
        GRef<GMimeStream> mem(g_mime_stream_mem_new());
        g_mime_object_write_to_stream(GMIME_OBJECT(inner), nullptr, mem.p);
        GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem.p));
        if (bytes && bytes->len) out.append(bytes->data, bytes->len);
    }
}

// Text bodies are held as UTF-8: those that declare a charset are converted from it.
// The same part types the writer converts back on output.
void setLeafBody(MimeMessage2& part, DataBuffer& bytes, LogBase& log) {
    int cp = part.getCharsetCodePage();
    std::string_view ct = part.getContentType();
    bool textual = ascii::startsWithNoCase(ct, "text/") || ascii::findNoCase(ct, "application/xml") != std::string_view::npos;
    if (textual && cp != 0 && cp != CodePage::Utf8 && bytes.getSize() > 0) {
        if (cp == CodePage::UsAscii) cp = CodePage::Latin1;
        EncodingConvert conv;
        DataBuffer utf8;
        LogNull quiet;
        conv.toUtf8(cp, bytes.getData(), bytes.getSize(), utf8, quiet);
        part.setBodyRaw(utf8.getData(), utf8.getSize(), log);
        return;
    }
    part.getBody().takeData(bytes);
}

class TreeBuilder {
public:
    TreeBuilder(LogBase& log, gint64 archiveEnd) : m_log(log), m_archiveEnd(archiveEnd) {}

    // headersDone: the caller has already copied obj's header fields.
    void fill(GMimeObject* obj, MimeMessage2& part, int depth, bool headersDone = false) {
        if (!headersDone) copyHeaders({obj}, part, m_log);
        if (GMIME_IS_MULTIPART(obj)) {
            GMimeMultipart* mp = GMIME_MULTIPART(obj);
            if (depth >= kMimeMaxDepth) {
                flattenBelow(mp, part);
                return;
            }
            int n = g_mime_multipart_get_count(mp);
            for (int i = 0; i < n; ++i) {
                GMimeObject* child = g_mime_multipart_get_part(mp, i);
                if (!child) continue;
                std::unique_ptr<MimeMessage2> sub(MimeMessage2::createNewObject());
                if (!sub) return;
                fill(child, *sub, depth + 1);
                part.addPart(std::move(sub));
            }
            return;
        }
        DataBuffer bytes;
        leafBytes(obj, m_archiveEnd, bytes);
        setLeafBody(part, bytes, m_log);
    }

private:
    // Every leaf below mp becomes a direct sub-part of part, in document order; the
    // multiparts in between are dropped. Iterative, so any depth is safe.
    void flattenBelow(GMimeMultipart* mp, MimeMessage2& part) {
        if (!m_flattenLogged) {
            m_log.logInfo("MIME nesting too deep; deeper parts are flattened.");
            m_log.logDataLong("maxDepth", kMimeMaxDepth);
            m_flattenLogged = true;
        }
        struct Frame { GMimeMultipart* mp; int next; };
        std::vector<Frame> stack{{mp, 0}};
        while (!stack.empty()) {
            Frame& f = stack.back();
            if (f.next >= g_mime_multipart_get_count(f.mp)) {
                stack.pop_back();
                continue;
            }
            GMimeObject* child = g_mime_multipart_get_part(f.mp, f.next++);
            if (!child) continue;
            if (GMIME_IS_MULTIPART(child)) {
                GMimeMultipart* mp = GMIME_MULTIPART(child);
                if (g_mime_multipart_get_count(mp) == 0) {
                    if (GMimeObject* again = reparseUnread(mp)) {
                        if (GMIME_IS_MULTIPART(again)) stack.push_back({GMIME_MULTIPART(again), 0});
                        continue;
                    }
                }
                stack.push_back({mp, 0});
                continue;
            }
            std::unique_ptr<MimeMessage2> sub(MimeMessage2::createNewObject());
            if (!sub) return;
            copyHeaders({child}, *sub, m_log);
            DataBuffer bytes;
            leafBytes(child, m_archiveEnd, bytes);
            setLeafBody(*sub, bytes, m_log);
            part.addPart(std::move(sub));
        }
    }

    // GMime stops descending at its own nesting limit and leaves the unread content
    // of the multipart at that level as its prologue. That content is parsed again as
    // the body of the same multipart, a bounded number of times.
    GMimeObject* reparseUnread(GMimeMultipart* mp) {
        const char* prologue = g_mime_multipart_get_prologue(mp);
        const char* boundary = g_mime_multipart_get_boundary(mp);
        if (!prologue || !boundary || !*boundary) return nullptr;
        std::string delimiter = std::string("--") + boundary;
        if (!std::strstr(prologue, delimiter.c_str())) return nullptr;
        if (m_reparses >= kMaxReparses) {
            if (!m_refusedLogged) {
                m_log.logError("MIME nesting too deep; the parts below are not read.");
                m_refusedLogged = true;
            }
            return nullptr;
        }
        ++m_reparses;
        std::string text = "Content-Type: multipart/mixed; boundary=\"" + std::string(boundary) + "\"\r\n\r\n" + prologue;
        GRef<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(text.data(), text.size()));
        GRef<GMimeParser> parser(g_mime_parser_new_with_stream(stream.p));
        g_mime_parser_set_format(parser.p, GMIME_FORMAT_MESSAGE);
        GMimeObject* obj = g_mime_parser_construct_part(parser.p, nullptr);
        if (!obj) return nullptr;
        m_keep.push_back(G_OBJECT(obj));
        return obj;
    }

    static constexpr int kMaxReparses = mimereaderlimits::kMaxReparses;
    LogBase& m_log;
    gint64 m_archiveEnd;
    bool m_flattenLogged = false;
    bool m_refusedLogged = false;
    int m_reparses = 0;
    std::vector<GObject*> m_keep;

public:
    ~TreeBuilder() {
        for (GObject* o : m_keep) g_object_unref(o);
    }
};

} // namespace

namespace {

// A read-only GMime stream over an archive file that reads it in large blocks with
// pread (GMime's file stream reads 4 KB at a time, each after a seek). It behaves as
// that stream does for the parser: bounds, substreams sharing the descriptor (the
// parts' contents), seeking and end of stream. Each stream has a block of its own,
// taken on its first read and let go once its span has been read to the end.
using mimereaderlimits::kReadBlockSize;

struct BlockStream {
    GMimeStream parent;
    int fd;
    gboolean owner;  // closes fd
    gboolean eos;
    gint64 fileEnd;  // the file's size when it was opened
    char* block;
    size_t blockCap;
    gint64 blockStart;
    size_t blockLen;
};
struct BlockStreamClass {
    GMimeStreamClass parent;
};

GObjectClass* g_blockStreamParent = nullptr;

BlockStream* asBlock(GMimeStream* s) { return reinterpret_cast<BlockStream*>(s); }

void dropBlock(BlockStream* b) {
    delete[] b->block;
    b->block = nullptr;
    b->blockCap = 0;
    b->blockLen = 0;
}

// Where the stream's text ends: its upper bound, or the end of the file.
gint64 spanEnd(GMimeStream* s) {
    const gint64 end = asBlock(s)->fileEnd;
    return s->bound_end != -1 && s->bound_end < end ? s->bound_end : end;
}

ssize_t blockRead(GMimeStream* s, char* buf, size_t len) {
    BlockStream* b = asBlock(s);
    if (b->fd == -1) {
        errno = EBADF;
        return -1;
    }
    if (s->bound_end != -1 && s->position >= s->bound_end) return -1;
    const gint64 end = spanEnd(s);
    if (s->position >= end) {
        b->eos = TRUE;
        return 0;
    }
    if (gint64(len) > end - s->position) len = size_t(end - s->position);
    size_t done = 0;
    while (done < len) {
        const gint64 at = s->position;
        if (!(b->block && at >= b->blockStart && at < b->blockStart + gint64(b->blockLen))) {
            if (!b->block) {
                const gint64 span = end - s->bound_start;
                b->blockCap = span < gint64(kReadBlockSize) ? size_t(span) : kReadBlockSize;
                b->block = new char[b->blockCap];
            }
            const size_t want = end - at < gint64(b->blockCap) ? size_t(end - at) : b->blockCap;
            ssize_t n;
            do {
                n = ::pread(b->fd, b->block, want, off_t(at));
            } while (n == -1 && errno == EINTR);
            if (n <= 0) {
                b->blockLen = 0;
                if (n == 0) b->eos = TRUE;
                if (done > 0) break;
                return n;
            }
            b->blockStart = at;
            b->blockLen = size_t(n);
        }
        const size_t off = size_t(at - b->blockStart);
        size_t take = b->blockLen - off;
        if (take > len - done) take = len - done;
        std::memcpy(buf + done, b->block + off, take);
        done += take;
        s->position += gint64(take);
    }
    // The whole span has been read: the block is not needed again unless the stream
    // is read once more (then it is taken again).
    if (s->position >= end) dropBlock(b);
    return ssize_t(done);
}

ssize_t blockWrite(GMimeStream*, const char*, size_t) {
    errno = EBADF;
    return -1;
}

int blockFlush(GMimeStream*) { return 0; }

int blockClose(GMimeStream* s) {
    BlockStream* b = asBlock(s);
    if (b->owner && b->fd != -1) ::close(b->fd);
    b->fd = -1;
    dropBlock(b);
    return 0;
}

gboolean blockEos(GMimeStream* s) {
    BlockStream* b = asBlock(s);
    return b->fd == -1 ? TRUE : b->eos;
}

int blockReset(GMimeStream* s) {
    BlockStream* b = asBlock(s);
    if (b->fd == -1) {
        errno = EBADF;
        return -1;
    }
    b->eos = FALSE;
    return 0;
}

gint64 blockSeek(GMimeStream* s, gint64 offset, GMimeSeekWhence whence) {
    BlockStream* b = asBlock(s);
    gint64 real;
    switch (whence) {
        case GMIME_STREAM_SEEK_SET: real = offset; break;
        case GMIME_STREAM_SEEK_CUR: real = s->position + offset; break;
        case GMIME_STREAM_SEEK_END: real = (s->bound_end != -1 ? s->bound_end : b->fileEnd) + offset; break;
        default: errno = EINVAL; return -1;
    }
    if (real < s->bound_start) {
        errno = EINVAL;
        return -1;
    }
    if (real == s->position) return real;
    if (s->bound_end != -1 && real > s->bound_end) {
        errno = EINVAL;
        return -1;
    }
    if ((s->bound_end != -1 && real < s->bound_end) || (b->eos && real < s->position)) b->eos = FALSE;
    s->position = real;
    return real;
}

gint64 blockTell(GMimeStream* s) { return s->position; }

gint64 blockLength(GMimeStream* s) {
    if (s->bound_end != -1) return s->bound_end - s->bound_start;
    const gint64 end = asBlock(s)->fileEnd;
    if (end < s->bound_start) {
        errno = EINVAL;
        return -1;
    }
    return end - s->bound_start;
}

GType blockStreamType();

GMimeStream* newBlockStream(int fd, gboolean owner, gint64 fileEnd, gint64 start, gint64 end) {
    GObject* obj = g_object_new_with_properties(blockStreamType(), 0, nullptr, nullptr);
    BlockStream* b = reinterpret_cast<BlockStream*>(obj);
    g_mime_stream_construct(&b->parent, start, end);
    b->fd = fd;
    b->owner = owner;
    b->fileEnd = fileEnd;
    return &b->parent;
}

GMimeStream* blockSubstream(GMimeStream* s, gint64 start, gint64 end) {
    BlockStream* b = asBlock(s);
    return newBlockStream(b->fd, FALSE, b->fileEnd, start, end);
}

void blockFinalize(GObject* obj) {
    BlockStream* b = reinterpret_cast<BlockStream*>(obj);
    if (b->owner && b->fd != -1) ::close(b->fd);
    b->fd = -1;
    dropBlock(b);
    g_blockStreamParent->finalize(obj);
}

void blockClassInit(gpointer klass, gpointer) {
    g_blockStreamParent = static_cast<GObjectClass*>(g_type_class_peek_parent(klass));
    reinterpret_cast<GObjectClass*>(klass)->finalize = blockFinalize;
    GMimeStreamClass* sc = static_cast<GMimeStreamClass*>(klass);
    sc->read = blockRead;
    sc->write = blockWrite;
    sc->flush = blockFlush;
    sc->close = blockClose;
    sc->eos = blockEos;
    sc->reset = blockReset;
    sc->seek = blockSeek;
    sc->tell = blockTell;
    sc->length = blockLength;
    sc->substream = blockSubstream;
}

void blockInstanceInit(GTypeInstance* instance, gpointer) {
    BlockStream* b = reinterpret_cast<BlockStream*>(instance);
    b->fd = -1;
    b->owner = FALSE;
    b->eos = FALSE;
    b->fileEnd = 0;
    b->block = nullptr;
    b->blockCap = 0;
    b->blockStart = 0;
    b->blockLen = 0;
}

GType blockStreamType() {
    static const GType type = [] {
        GTypeInfo info{};
        info.class_size = sizeof(BlockStreamClass);
        info.class_init = blockClassInit;
        info.instance_size = sizeof(BlockStream);
        info.instance_init = blockInstanceInit;
        return g_type_register_static(GMIME_TYPE_STREAM, "WebkeepBlockStream", &info, GTypeFlags(0));
    }();
    return type;
}

// The stream the archive file open as fd is read through (it closes fd). A
// descriptor whose size cannot be read is read through GMime's file stream.
GMimeStream* archiveFileStream(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return g_mime_stream_fs_new(fd);
    return newBlockStream(fd, TRUE, gint64(st.st_size), 0, -1);
}

} // namespace

namespace {

// Builds part's tree from the MIME text in stream. raw gives the whole text when it
// is no message at all.
bool loadFromStream(MimeMessage2& part, GMimeStream* stream, const std::function<void(DataBuffer&)>& raw,
                    bool verbose, LogBase& log) {
    GRef<GMimeParser> parser(g_mime_parser_new_with_stream(stream));
    g_mime_parser_set_format(parser.p, GMIME_FORMAT_MESSAGE);
    GRef<GMimeMessage> message(g_mime_parser_construct_message(parser.p, nullptr));

    if (!message.p) {
        // No header block that reads as a message: the text is one part of unknown type.
        if (verbose) log.logInfo("Not a MIME message; the whole text is one part.");
        DataBuffer all;
        raw(all);
        part.getBody().takeData(all);
        return true;
    }

    TreeBuilder builder(log, g_mime_stream_length(stream));
    // The message's own fields (From, Subject, ...) and those of its top part, as
    // they stand in the text.
    GMimeObject* top = g_mime_message_get_mime_part(message.p);
    copyHeaders({GMIME_OBJECT(message.p), top}, part, log);
    if (top) {
        builder.fill(top, part, 0, true);
    }
    return true;
}

} // namespace

bool loadMime(MimeMessage2& part, const char* data, size_t size, bool verbose, LogBase& log) {
    part.clear();
    if (!data || size == 0) return false;
    if (!initGMime(log)) return false;
    if (verbose) log.logDataInt64("mimeSize", int64_t(size));
    GRef<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(data, size));
    return loadFromStream(part, stream.p, [&](DataBuffer& all) { all.append(data, size); }, verbose, log);
}

bool loadMimeFd(MimeMessage2& part, int fd, size_t size, bool verbose, LogBase& log) {
    part.clear();
    if (fd < 0) return false;
    if (!initGMime(log)) {
        ::close(fd);
        return false;
    }
    GRef<GMimeStream> stream(archiveFileStream(fd));
    if (size == 0) return false;
    if (verbose) log.logDataInt64("mimeSize", int64_t(size));
    return loadFromStream(part, stream.p, [&](DataBuffer& all) {
        g_mime_stream_reset(stream.p);
        all.reserve(size);
        std::vector<char> buf(1 << 16);
        for (;;) {
            ssize_t n = g_mime_stream_read(stream.p, buf.data(), buf.size());
            if (n <= 0) break;
            all.append(buf.data(), size_t(n));
        }
    }, verbose, log);
}

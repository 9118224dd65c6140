// Reads a MIME message file with GMime and prints the same one-line JSON summary as
// mime_check.py, so a test can hold both readers to one expected text:
//
//   {"defects": [...], "parts": [{"charset", "depth", "filename", "headers",
//    "location", "name", "sha256", "type"}, ...], "quoted_words": 0}
//
// `defects` lists the warnings of GMime's parser (8-bit header bytes, broken encoded
// words, bad parameters, ...) by number. Header values and parameters are GMime's own
// decoding: adjacent encoded words of one charset are joined before they are decoded,
// as GMime does. `quoted_words` is always 0 (GMime does not complain about encoded
// words inside quotes).
//
// With --batch one run reads many files, so a test program starts it once: each line
// of standard input is a file path, answered at once with "<path>\t<summary>" on one
// line, until standard input ends.
#include <gmime/gmime.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "mime_check_util.h"

namespace {

std::string lower(const char* s) {
    std::string r = s ? s : "";
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return r;
}

std::string str(const char* s) { return s ? s : ""; }

void onWarning(gint64 offset, GMimeParserWarning code, const gchar* item, gpointer data) {
    auto* defects = static_cast<std::vector<std::string>*>(data);
    defects->push_back("gmime warning " + std::to_string(int(code)) + " at " + std::to_string(offset) + ": " +
                       str(item));
}

void walk(GMimeObject* obj, int depth, std::vector<mimecheck::Part>& parts) {
    mimecheck::Part p;
    p.depth = depth;
    GMimeContentType* ct = g_mime_object_get_content_type(obj);
    gchar* type = ct ? g_mime_content_type_get_mime_type(ct) : nullptr;
    p.type = type ? lower(type) : "text/plain";
    g_free(type);
    if (ct) {
        p.charset = str(g_mime_content_type_get_parameter(ct, "charset"));
        p.name = str(g_mime_content_type_get_parameter(ct, "name"));
    }
    p.location = str(g_mime_object_get_header(obj, "Content-Location"));
    GMimeHeaderList* list = g_mime_object_get_header_list(obj);
    for (int i = 0; list && i < g_mime_header_list_get_count(list); ++i)
        p.headers.push_back(str(g_mime_header_get_name(g_mime_header_list_get_header_at(list, i))));
    if (GMIME_IS_MULTIPART(obj)) {
        p.multipart = true;
        parts.push_back(p);
        GMimeMultipart* mp = GMIME_MULTIPART(obj);
        for (int i = 0; i < g_mime_multipart_get_count(mp); ++i)
            walk(g_mime_multipart_get_part(mp, i), depth + 1, parts);
        return;
    }
    if (GMIME_IS_PART(obj)) {
        GMimePart* part = GMIME_PART(obj);
        p.filename = str(g_mime_part_get_filename(part));
        GMimeDataWrapper* content = g_mime_part_get_content(part);
        if (content) {
            GMimeStream* mem = g_mime_stream_mem_new();
            g_mime_data_wrapper_write_to_stream(content, mem);
            GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem));
            p.payload.assign(reinterpret_cast<const char*>(bytes->data), bytes->len);
            g_object_unref(mem);
        }
    }
    parts.push_back(p);
}

std::string readFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The one-line summary of a message (g_mime_init done).
std::string summarise(const std::string& data) {
    std::vector<std::string> defects;
    GMimeParserOptions* options = g_mime_parser_options_new();
    g_mime_parser_options_set_warning_callback(options, onWarning, &defects);
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(data.data(), data.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    g_mime_parser_set_format(parser, GMIME_FORMAT_MESSAGE);
    // The whole file as one entity, so the root's fields stay in one list in order.
    GMimeObject* root = g_mime_parser_construct_part(parser, options);
    std::vector<mimecheck::Part> parts;
    if (root) walk(root, 0, parts);
    else defects.push_back("no entity");
    std::string json = mimecheck::expectedJson(parts);
    if (!defects.empty()) {
        std::string list;
        for (const auto& d : defects) list += (list.empty() ? "" : ",") + mimecheck::jsonString(d);
        json.replace(json.find("[]"), 2, "[" + list + "]");
    }
    if (root) g_object_unref(root);
    g_object_unref(parser);
    g_object_unref(stream);
    g_mime_parser_options_free(options);
    return json;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    g_mime_init();
    if (std::string(argv[1]) == "--batch") {
        std::string path;
        while (std::getline(std::cin, path)) {
            if (!path.empty() && path.back() == '\r') path.pop_back();
            std::cout << path << '\t' << summarise(readFile(path.c_str())) << std::endl;
        }
    } else {
        std::printf("%s\n", summarise(readFile(argv[1])).c_str());
    }
    g_mime_shutdown();
    return 0;
}

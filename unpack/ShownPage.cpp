/*
 * Builds a small HTML page around one part file, picking the element that shows it from the start
 * of the content type, in any letter case. The escaped name serves as title, alt text or link
 * text, while ref goes into the attributes unchanged.
 */
#include "unpack/ShownPage.h"

#include "base/AsciiCase.h"
#include "base/StringBuffer.h"

// A text is shown in a frame, which the browser draws exactly as it draws the text
// file alone, without reading it as HTML.
std::string pageShowingPart(std::string_view contentType, const std::string& ref, const std::string& name) {
    StringBuffer title(name);
    title.escapeXmlChars();
    const std::string t = title.str();
    // The style element stays open here so that the image branch can add its own rule; each branch
    // that uses this text must close it.
    std::string centred =
        "<style>html { height: 100% } body { margin: 0; min-height: 100%; display: flex; "
        "background-color: rgb(14, 14, 14) } body > * { flex: none; margin: auto }";
    std::string head = "<!DOCTYPE html>\n<html><head><title>" + t + "</title>";
    if (ascii::startsWithNoCase(contentType, "image/"))
        return head + centred + " img { background-color: hsl(0, 0%, 90%) }</style></head><body><img src=\"" + ref +
               "\" alt=\"" + t + "\"></body></html>\n";
    if (ascii::startsWithNoCase(contentType, "video/"))
        return head + centred + "</style></head><body><video controls src=\"" + ref + "\"></video></body></html>\n";
    if (ascii::startsWithNoCase(contentType, "audio/"))
        return head + centred + "</style></head><body><audio controls src=\"" + ref + "\"></audio></body></html>\n";
    // The frame fills the page, so the centring rules are left out.
    if (ascii::startsWithNoCase(contentType, "text/"))
        return head +
               "<style>html, body { height: 100%; margin: 0 } iframe { display: block; width: 100%; height: 100%; "
               "border: 0 }</style></head><body><iframe src=\"" + ref + "\" title=\"" + t +
               "\"></iframe></body></html>\n";
    // No style was opened on this path, so only the head needs closing.
    return head + "</head><body><p><a href=\"" + ref + "\">" + t + "</a></p></body></html>\n";
}

// A part file's type as a browser reading it from disk sees it. Images, fonts and
// media are recognised by their bytes whatever the file is called, but an HTML or
// XML document, a style sheet, a script or an SVG image is taken for what its
// extension says: a sheet named "load.php" is refused, a frame document named
// "frame" is shown as text, an SVG image named "icon" is not drawn. A part of such a
// type is therefore written under a name whose extension fits its Content-Type.
#pragma once
#include <string>
#include <string_view>

namespace partfiletypes {

// The extension (with its dot) that a file of this content type needs to be read as
// that type (".css" for text/css); empty for a type a browser recognises by its bytes
// or not at all. Letter case and parameters of the content type are ignored.
std::string_view typedExtension(std::string_view contentType);

// True when a browser reads a file named name as contentType: always for a type
// without a typed extension, else when the name's extension is one of those the
// browser maps to that type (".htm" as well as ".html"), in any letter case.
bool nameFitsType(std::string_view name, std::string_view contentType);

// name, with the typed extension of contentType added when the name does not fit.
std::string withTypedExtension(std::string_view name, std::string_view contentType);

}  // namespace partfiletypes

// The HTML file for a page that is no HTML document (an image, a sound, plain text):
// the page is written as a part file like the others, and the HTML file shows it.
#pragma once
#include <string>
#include <string_view>

// The HTML file showing the part file at ref (an attribute-safe reference) called
// name, the way a browser shows that file opened by itself: an image or a video
// centred on a dark ground, a sound with its controls, a text (plain text, a style
// sheet) in a frame filling the page. Anything else is offered by a link. It declares
// no charset: that is added later, as to every page.
std::string pageShowingPart(std::string_view contentType, const std::string& ref, const std::string& name);

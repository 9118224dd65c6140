// The base addresses of documents: which ones relative references resolve against,
// and the base tags that would send a written page's references away from its folder.
#pragma once
#include <string>
#include <string_view>

namespace unpackrefs {

// True for an address that relative references resolve against as against a folder:
// one with a scheme and a path from the root ("http://h/d/p.html", "file:///d/"), not
// "cid:css-1@h" nor a relative text.
bool isResolvableBase(std::string_view address);

// True when a base address base (a base tag's href) would send a document's
// relative references away from the folder its file lies in: any address but the
// document's own folder ("", "./", a name in that folder, a query or a fragment).
bool baseSendsReferencesAway(std::string_view base);

// The HTML with the href removed from every base tag whose href sends relative
// references away (baseSendsReferencesAway); a tag left with nothing else in it goes
// as a whole, one that keeps other attributes (a target) keeps them. The text comes
// back unchanged when no base tag does.
std::string withoutBaseHrefsSendingAway(std::string_view html);

}  // namespace unpackrefs

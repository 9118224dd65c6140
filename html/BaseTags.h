// The page's base tags: the address its relative references are read against, and
// their removal once the references no longer need it.
#pragma once
#include "base/StringBuffer.h"

// Removes every tag beginning "<base" (basefont included) through its unquoted '>'.
void removeBaseTags(StringBuffer& html);
// The quoted href of the first "<base " tag, backslashes turned into '/'. False (out
// empty) when there is no such tag, it is unclosed, or its href is missing or empty.
bool getBaseHref(const StringBuffer& html, StringBuffer& out);

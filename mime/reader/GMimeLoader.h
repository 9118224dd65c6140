// GMime is loaded into the process only when an archive is first read: a capture,
// which never reads one, does not pay for loading it and the libraries it brings
// (the object system, GIO, GPGME and theirs). The program is not linked with GMime;
// GMimeLoader.cpp defines the GMime functions the reader calls, each handing on to
// the loaded library.
#pragma once

class LogBase;

namespace gmimeloader {

// Loads GMime on the first call; true once it is loaded. A library that cannot be
// loaded is logged (each time) and gives false: no GMime function may be called then.
bool load(LogBase& log);

}  // namespace gmimeloader

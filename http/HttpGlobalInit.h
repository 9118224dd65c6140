// libcurl's process-wide set-up, which must come before any of its handles is made.
#pragma once

// Sets libcurl up once for the whole process; every later call does nothing. Safe
// to call from any thread.
void httpGlobalInit();

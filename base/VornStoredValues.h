#pragma once

#include <cstdint>

// Values that more than one floor stores or reads: the engine writes them, the database and the front
// ends read them back, so they live below all of them.

// The size of a download whose server has named none yet (Content-Length missing, a chunked reply): kept
// in the download's row and its segment table as it is, and shown as no size at all.
constexpr int64_t UNKNOWN_FILE_SIZE = 0xA0000000000LL;

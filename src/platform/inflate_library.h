// zlib's inflate calls, for the audit's reading of logs that logrotate has
// compressed. A caller's session never reads one, so the door does not link
// the library: loading it (its mapping, relocations and symbol lookups) would
// cost every session, and the audit of a compressed log alone needs it. It is
// loaded the first time it is asked for. A statically linked door has zlib
// built in and answers with it at once.
#pragma once

#include <zlib.h>

#include <string>

namespace tolvar {

struct InflateLibrary {
  decltype(&::inflateInit2_) init;  // through InflateInit, which passes the ABI check
  decltype(&::inflate) inflate;
  decltype(&::inflateReset) reset;
  decltype(&::inflateEnd) end;

  // inflateInit2 as zlib.h spells it: the header's version and stream size
  // go along, so a library too old for this header refuses.
  int InflateInit(z_stream* stream, int window_bits) const {
    return init(stream, window_bits, ZLIB_VERSION, static_cast<int>(sizeof(z_stream)));
  }
};

// The calls, or nullptr with `why` saying why the library could not be
// loaded (it is then tried again at the next call).
const InflateLibrary* LoadInflateLibrary(std::string* why);

}  // namespace tolvar

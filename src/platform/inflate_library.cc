/*
 * Hands out one process-wide table of zlib's inflate functions, bound at link time or filled
 * through dlopen and dlsym. In the dlopen build, a mutex guards the static table and its flag, so
 * concurrent first callers load the library once.
 */
#include "platform/inflate_library.h"

#if !defined(TOLVAR_ZLIB_LINKED)
#include <dlfcn.h>

#include <mutex>
#endif

namespace tolvar {

#if defined(TOLVAR_ZLIB_LINKED)

const InflateLibrary* LoadInflateLibrary(std::string* /*why*/) {
  static constexpr InflateLibrary kLinked{&::inflateInit2_, &::inflate, &::inflateReset,
                                          &::inflateEnd};
  return &kLinked;
}

#else

namespace {

// The library's soname: the ABI that zlib.h describes.
constexpr const char* kSoname = "libz.so.1";

template <typename Function>
bool Resolve(void* library, const char* name, Function& function, std::string& why) {
  void* address = dlsym(library, name);
  if (address == nullptr) {
    why = std::string(kSoname) + " has no " + name;
    return false;
  }
  function = reinterpret_cast<Function>(address);  // NOLINT: dlsym's result is untyped
  return true;
}

}  // namespace

const InflateLibrary* LoadInflateLibrary(std::string* why) {
  static std::mutex mutex;
  static InflateLibrary calls{};
  static bool loaded = false;
  const std::lock_guard<std::mutex> lock(mutex);
  if (loaded) return &calls;
  // Never unloaded: the calls stay valid for the life of the process.
  void* library = dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
  std::string reason;
  if (library == nullptr) {
    const char* error = dlerror();
    reason = error != nullptr ? error : std::string(kSoname) + " cannot be loaded";
  } else if (Resolve(library, "inflateInit2_", calls.init, reason) &&
             Resolve(library, "inflate", calls.inflate, reason) &&
             Resolve(library, "inflateReset", calls.reset, reason) &&
             Resolve(library, "inflateEnd", calls.end, reason)) {
    // Set only after all four lookups succeed, so a partly filled table is never returned.
    loaded = true;
    return &calls;
  }
  // Reached with a handle only when a symbol was missing. Closing it balances this dlopen;
  // pointers already stored stay unused because `loaded` is still false.
  if (library != nullptr) dlclose(library);
  if (why != nullptr) *why = "zlib is needed to read it: " + reason;
  return nullptr;
}

#endif

}  // namespace tolvar

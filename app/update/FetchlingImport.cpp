/*
 * Binds fetchling's DownloadFileA at run time with dlopen and dlsym and keeps the pointer in an
 * atomic global, which ImportedDownloadFileA reads and tests may overwrite.
 */
#include "app/update/FetchlingImport.h"

#include <dlfcn.h>

#include <atomic>
#include <type_traits>

#include "fetchling/Fetchling.h"

namespace {

// DownloadFileA(char const*, char const*) as the library exports it.
constexpr char kDownloadFileASymbol[] = "_Z13DownloadFileAPKcS0_";
// Ties the header's pointer type to the library's declaration, so the cast below calls the
// function with its real signature.
static_assert(std::is_same_v<decltype(&DownloadFileA), DownloadFileAFunction>);

std::atomic<DownloadFileAFunction> g_downloadFileA{nullptr};

}  // namespace

bool LoadFetchling(const char* library, std::string* error) {
  // The library stays loaded for the life of the process.
  void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  // error must point to a string: both failure paths write through it.
  if (handle == nullptr) {
    const char* why = dlerror();
    *error = why != nullptr ? why : library;
    return false;
  }
  void* symbol = dlsym(handle, kDownloadFileASymbol);
  if (symbol == nullptr) {
    *error = std::string(library) + ": DownloadFileA is missing";
    dlclose(handle);
    return false;
  }
  g_downloadFileA = reinterpret_cast<DownloadFileAFunction>(symbol);
  return true;
}

DownloadFileAFunction ImportedDownloadFileA() { return g_downloadFileA; }

void SetDownloadFileAForTesting(DownloadFileAFunction function) { g_downloadFileA = function; }

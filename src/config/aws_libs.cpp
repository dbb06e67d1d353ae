/*
 * Loads libcurl and libcrypto at run time with dlopen and fills the CurlApi and CryptoApi function
 * tables from them. Curl() and Crypto() each load at most once per process under std::call_once,
 * keeping the table and the load status in function statics, so a failed load is reported again on
 * later calls without another try. Curl() runs curl_global_init right after a successful load,
 * inside call_once, before any caller receives the table.
 */
#include "config/aws_libs.hpp"

#include <dlfcn.h>
#include <openssl/opensslv.h>

#include <initializer_list>
#include <mutex>
#include <string>
#include <utility>

namespace zel::config::aws {
namespace {

// Opens `soname` and fills every slot with its symbol; nothing is kept open
// when one is missing.
text::Status Load(const char* soname, std::initializer_list<std::pair<const char*, void**>> syms) {
  // RTLD_NOW resolves every symbol at load time, so a missing one fails here rather than at a
  // later call. On success the handle stays open, because the slots point into the library.
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return text::Error(std::string("cannot load ") + soname + ": " + (why ? why : "unknown"));
  }
  for (const auto& [name, slot] : syms) {
    *slot = ::dlsym(handle, name);
    if (*slot == nullptr) {
      ::dlclose(handle);
      return text::Error(std::string("cannot load ") + soname + ": no symbol " + name);
    }
  }
  return {};
}

template <class F>
std::pair<const char*, void**> Sym(const char* name, F*& slot) {
  return {name, reinterpret_cast<void**>(&slot)};
}

}  // namespace

text::Result<const CurlApi*> Curl() {
  static CurlApi api;
  static text::Status loaded;
  static std::once_flag once;
  std::call_once(once, [] {
    loaded = Load(
        "libcurl.so.4",
        {Sym("curl_global_init", api.global_init), Sym("curl_easy_init", api.easy_init),
         Sym("curl_easy_setopt", api.easy_setopt), Sym("curl_easy_perform", api.easy_perform),
         Sym("curl_easy_getinfo", api.easy_getinfo), Sym("curl_easy_cleanup", api.easy_cleanup),
         Sym("curl_easy_strerror", api.easy_strerror), Sym("curl_slist_append", api.slist_append),
         Sym("curl_slist_free_all", api.slist_free_all)});
    if (loaded) api.global_init(CURL_GLOBAL_DEFAULT);
  });
  if (!loaded) return text::Error(loaded.error());
  return &api;
}

text::Result<const CryptoApi*> Crypto() {
  static CryptoApi api;
  static text::Status loaded;
  static std::once_flag once;
  std::call_once(once, [] {
    // The soname follows the major version of the OpenSSL headers this code was built against.
    static const std::string soname = "libcrypto.so." + std::to_string(OPENSSL_VERSION_MAJOR);
    loaded = Load(soname.c_str(), {Sym("SHA256", api.sha256), Sym("EVP_sha256", api.evp_sha256),
                                   Sym("HMAC", api.hmac)});
  });
  if (!loaded) return text::Error(loaded.error());
  return &api;
}

}  // namespace zel::config::aws

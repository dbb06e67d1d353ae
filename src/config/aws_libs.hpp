// libcurl and libcrypto, loaded on first use. Only the parameter store source
// talks to the network and signs requests; a zel-proc that reads no parameter
// store never maps these libraries, nor the many libraries they pull in.
#pragma once

#include <curl/curl.h>

#include <cstddef>

#include "text/result.hpp"

namespace zel::config::aws {

struct CurlApi {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL* curl, CURLoption option, ...);
  CURLcode (*easy_perform)(CURL* curl);
  CURLcode (*easy_getinfo)(CURL* curl, CURLINFO info, ...);
  void (*easy_cleanup)(CURL* curl);
  const char* (*easy_strerror)(CURLcode code);
  curl_slist* (*slist_append)(curl_slist* list, const char* line);
  void (*slist_free_all)(curl_slist* list);
};

struct CryptoApi {
  unsigned char* (*sha256)(const unsigned char* data, size_t n, unsigned char* md);
  const void* (*evp_sha256)();
  unsigned char* (*hmac)(const void* evp_md, const void* key, int keyLen, const unsigned char* data,
                         size_t n, unsigned char* md, unsigned int* mdLen);
};

// The loaded library, or why it could not be loaded. Loaded once; the
// global set-up of libcurl runs with it.
text::Result<const CurlApi*> Curl();
text::Result<const CryptoApi*> Crypto();

}  // namespace zel::config::aws

#pragma once

#include <openssl/evp.h>

#include <cstddef>

#include "sha1.h"

// OpenSSL's SHA-1, the reference digest. Through EVP: the older SHA1_* calls are deprecated in
// OpenSSL 3 and run the same code underneath. Each call is false when OpenSSL fails.
class TOpenSSLSHA1 {
  public:
    TOpenSSLSHA1();
    ~TOpenSSLSHA1();
    TOpenSSLSHA1(const TOpenSSLSHA1&) = delete;
    TOpenSSLSHA1& operator=(const TOpenSSLSHA1&) = delete;

    bool Init();
    bool Update(const void* data, std::size_t count);
    bool Final(TSHA1Digest& digest);

  private:
    EVP_MD* Md;
    EVP_MD_CTX* Context;
};

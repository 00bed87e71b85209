/*
 * Wraps one EVP digest context for SHA-1: the constructor acquires both handles, Init checks them
 * and must succeed before Update and Final, and calling Init again starts a new digest.
 */
#include "openssl_sha1.h"

TOpenSSLSHA1::TOpenSSLSHA1()
    : Md(EVP_MD_fetch(nullptr, "SHA1", nullptr)), Context(EVP_MD_CTX_new()) {}

TOpenSSLSHA1::~TOpenSSLSHA1() {
    EVP_MD_CTX_free(Context);
    EVP_MD_free(Md);
}

bool TOpenSSLSHA1::Init() {
    return Md != nullptr && Context != nullptr && EVP_DigestInit_ex(Context, Md, nullptr) == 1;
}

bool TOpenSSLSHA1::Update(const void* data, std::size_t count) {
    return EVP_DigestUpdate(Context, data, count) == 1;
}

bool TOpenSSLSHA1::Final(TSHA1Digest& digest) {
    return EVP_DigestFinal_ex(Context, digest.data(), nullptr) == 1;
}

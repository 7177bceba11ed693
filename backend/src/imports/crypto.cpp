// OpenSSL's libcrypto: digests, signature checks, random bytes.
// Loaded at the first call (common/lazy_function.h): the service starts without it.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "common/lazy_function.h"

QX_LAZY_LIBRARY(libcrypto, "libcrypto.so.3")

QX_LAZY_FUNCTION(libcrypto, CRYPTO_memcmp, 3)
QX_LAZY_FUNCTION(libcrypto, EVP_Digest, 6)
QX_LAZY_FUNCTION(libcrypto, EVP_DigestVerify, 5)
QX_LAZY_FUNCTION(libcrypto, EVP_DigestVerifyInit, 5)
QX_LAZY_FUNCTION(libcrypto, EVP_MD_CTX_free, 1)
QX_LAZY_FUNCTION(libcrypto, EVP_MD_CTX_new, 0)
QX_LAZY_FUNCTION(libcrypto, EVP_PKEY_free, 1)
QX_LAZY_FUNCTION(libcrypto, EVP_PKEY_new_raw_public_key, 4)
QX_LAZY_FUNCTION(libcrypto, EVP_blake2b512, 0)
QX_LAZY_FUNCTION(libcrypto, EVP_md5, 0)
QX_LAZY_FUNCTION(libcrypto, EVP_sha256, 0)
QX_LAZY_FUNCTION(libcrypto, OPENSSL_cleanse, 2)
QX_LAZY_FUNCTION(libcrypto, RAND_bytes, 2)

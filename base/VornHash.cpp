/*
 * Wraps OpenSSL's fetch-based digest, MAC and cipher calls. Each function first calls providers(),
 * so the default and legacy providers are loaded before any algorithm is fetched. Every fetched
 * object and context is held in a unique_ptr with its matching free functor, so early returns
 * release them. Failing paths clear OpenSSL's error queue so a stale error is not seen by a later,
 * unrelated call.
 */
#include "base/VornHash.h"

#include "base/VornText.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

namespace {

// Loading any provider explicitly stops the automatic default one, so both are loaded together. They
// are unloaded at exit so that leak checkers see a clean process.
class Providers {
public:
    Providers() {
        m_default = OSSL_PROVIDER_load(nullptr, "default");
        m_legacy = OSSL_PROVIDER_load(nullptr, "legacy");
        // Only the legacy load is checked: without it MD4 and DES cannot be fetched, while the
        // default algorithms still work.
        if (m_legacy == nullptr) {
            m_reason = "OpenSSL's legacy provider could not be loaded: MD4 and DES are unavailable";
            ERR_clear_error();
        }
    }
    ~Providers() {
        if (m_legacy) {
            OSSL_PROVIDER_unload(m_legacy);
        }
        if (m_default) {
            OSSL_PROVIDER_unload(m_default);
        }
    }
    Providers(const Providers&) = delete;
    Providers& operator=(const Providers&) = delete;

    bool Legacy() const { return m_legacy != nullptr; }
    const std::string& Reason() const { return m_reason; }

private:
    OSSL_PROVIDER* m_default = nullptr;
    OSSL_PROVIDER* m_legacy = nullptr;
    std::string m_reason;
};

// A function-local static is built once, on the first call, with thread-safe initialisation, and
// destroyed at exit.
const Providers& providers() {
    static const Providers loaded;
    return loaded;
}

struct MdFree {
    void operator()(EVP_MD* md) const { EVP_MD_free(md); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct MacFree {
    void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
};
struct MacCtxFree {
    void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
};
struct CipherFree {
    void operator()(EVP_CIPHER* cipher) const { EVP_CIPHER_free(cipher); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

} // namespace

bool vornLegacyCryptoAvailable(std::string* reason) {
    const Providers& loaded = providers();
    if (reason) {
        *reason = loaded.Reason();
    }
    return loaded.Legacy();
}

bool vornHash(const std::string& data, const std::string& algorithm, uint8_t* output, size_t outputLength) {
    providers();
    std::unique_ptr<EVP_MD, MdFree> md(EVP_MD_fetch(nullptr, algorithm.c_str(), nullptr));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // The size check keeps the later copy within both the digest buffer and output: asking for
    // SHA1 with outputLength 16 fails here instead of truncating.
    if (!md || !ctx || static_cast<size_t>(EVP_MD_get_size(md.get())) != outputLength) {
        ERR_clear_error();
        return false;
    }
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestInit_ex(ctx.get(), md.get(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) {
        ERR_clear_error();
        return false;
    }
    std::copy(digest, digest + outputLength, output);
    return true;
}

bool vornHashFile(const std::string& path, const std::string& algorithm, std::string& digest) {
    providers();
    std::unique_ptr<EVP_MD, MdFree> md(EVP_MD_fetch(nullptr, algorithm.c_str(), nullptr));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!md || !ctx || EVP_DigestInit_ex(ctx.get(), md.get(), nullptr) != 1) {
        ERR_clear_error();
        // errno is set here so an unknown algorithm is told apart from a read failure; a failed
        // open keeps the errno from open.
        errno = EINVAL;
        return false;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // The file is read in 1 MiB blocks, so its size does not bound memory use.
    std::vector<char> block(1 << 20);
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, block.data(), block.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A read of 0 is the end of the file and a clean finish; a negative result ends the loop
        // with errno from read.
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        if (EVP_DigestUpdate(ctx.get(), block.data(), static_cast<size_t>(n)) != 1) {
            ok = false;
            errno = EIO;
            break;
        }
    }
    // close may change errno, so it is saved and restored for the caller.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    uint8_t out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!ok || EVP_DigestFinal_ex(ctx.get(), out, &length) != 1) {
        ERR_clear_error();
        return false;
    }
    // digest is assigned only here, after every step has succeeded.
    digest.assign(reinterpret_cast<const char*>(out), length);
    return true;
}

std::string vornHmacMd5(const std::string& key, const std::string& data, const std::string& data2,
                        const std::string& data3) {
    providers();
    std::unique_ptr<EVP_MAC, MacFree> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(mac ? EVP_MAC_CTX_new(mac.get()) : nullptr);
    if (!ctx) {
        ERR_clear_error();
        return std::string();
    }
    // A writable array, since OSSL_PARAM_construct_utf8_string takes a non-const pointer; length 0
    // lets the library measure the string.
    char digestName[] = "MD5";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
                                 OSSL_PARAM_construct_end()};
    const auto* keyBytes = reinterpret_cast<const unsigned char*>(key.data());
    bool ok = EVP_MAC_init(ctx.get(), keyBytes, key.size(), params) == 1;
    // ok short-circuits, so after a failure no further update runs; an empty part adds nothing to
    // the message.
    for (const std::string* part : {&data, &data2, &data3}) {
        ok = ok && EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(part->data()),
                                  part->size()) == 1;
    }
    std::string out(16, '\0');
    size_t length = 0;
    ok = ok &&
         EVP_MAC_final(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &length, out.size()) == 1;
    // length must be exactly 16, the size of an MD5 digest, or the partly filled string is
    // discarded.
    if (!ok || length != 16) {
        ERR_clear_error();
        return std::string();
    }
    return out;
}

bool vornDesEncrypt(const uint8_t key[8], const uint8_t block[8], uint8_t output[8]) {
    providers();
    std::unique_ptr<EVP_CIPHER, CipherFree> cipher(EVP_CIPHER_fetch(nullptr, "DES-ECB", nullptr));
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    // Sized beyond one block, as OpenSSL allows an update to write more than its input; with
    // padding off, one 8-byte input yields exactly 8 bytes, so no final call is needed.
    uint8_t result[16];
    int length = 0;
    if (!cipher || !ctx || EVP_EncryptInit_ex2(ctx.get(), cipher.get(), key, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_EncryptUpdate(ctx.get(), result, &length, block, 8) != 1 || length != 8) {
        ERR_clear_error();
        return false;
    }
    std::copy(result, result + 8, output);
    return true;
}

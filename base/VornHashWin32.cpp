/*
 * Computes digests, HMAC-MD5 and single-block DES encryption through the Windows CNG and CryptoAPI
 * providers. Algorithm opens a provider by name and reads its numeric properties. Hash builds one
 * hash object on that provider, sized by those properties, takes data in any number of Add calls
 * and ends with one Finish. Each exported function opens its providers for that call alone and
 * closes them on return, so nothing is shared between calls.
 */
#include "base/VornHash.h"

#include "base/win32/VornPosixWin32.h"

#include <bcrypt.h>
#include <wincrypt.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

// Digests, HMAC-MD5 and DES over CNG (bcrypt). DES falls back to the CryptoAPI's CALG_DES, then to CNG's
// 3DES with the key repeated (which is single DES), on systems whose CNG has no DES.

namespace {

// Widens each byte to one wide character, so only ASCII names such as "SHA256" come through as
// written.
std::wstring wideName(const std::string& name) {
    return std::wstring(name.begin(), name.end());
}

// Owns one CNG provider handle; a failed open leaves the handle null, which Get reports and which
// every user checks before going on.
class Algorithm {
public:
    Algorithm(const wchar_t* name, ULONG flags) {
        if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&m_handle, name, nullptr, flags)))
            m_handle = nullptr;
    }
    ~Algorithm() {
        if (m_handle)
            BCryptCloseAlgorithmProvider(m_handle, 0);
    }
    Algorithm(const Algorithm&) = delete;
    Algorithm& operator=(const Algorithm&) = delete;
    BCRYPT_ALG_HANDLE Get() const { return m_handle; }
    // Reads a DWORD-sized property such as the object or digest length; any failure gives 0, which
    // callers treat as unusable.
    ULONG Property(const wchar_t* name) const {
        DWORD value = 0;
        ULONG got = 0;
        if (!BCRYPT_SUCCESS(
                BCryptGetProperty(m_handle, name, reinterpret_cast<PUCHAR>(&value), sizeof value, &got, 0)))
            return 0;
        return value;
    }

private:
    BCRYPT_ALG_HANDLE m_handle = nullptr;
};

// One hash object of the provider's "ObjectLength", fed in parts and finished into its digest.
class Hash {
public:
    // Sizes the object buffer and the digest from the provider. A non-empty secret makes the
    // object keyed, which is HMAC when the provider was opened with the HMAC flag. A null
    // provider, a zero digest length or a failed create leaves Ok() false.
    Hash(const Algorithm& algorithm, const std::string& secret) {
        if (!algorithm.Get())
            return;
        m_object.resize(algorithm.Property(BCRYPT_OBJECT_LENGTH));
        m_length = algorithm.Property(BCRYPT_HASH_LENGTH);
        auto* key = reinterpret_cast<PUCHAR>(const_cast<char*>(secret.data()));
        if (m_length == 0 || !BCRYPT_SUCCESS(BCryptCreateHash(algorithm.Get(), &m_handle, m_object.data(),
                                                              static_cast<ULONG>(m_object.size()),
                                                              secret.empty() ? nullptr : key,
                                                              static_cast<ULONG>(secret.size()), 0)))
            m_handle = nullptr;
    }
    ~Hash() {
        if (m_handle)
            BCryptDestroyHash(m_handle);
    }
    Hash(const Hash&) = delete;
    Hash& operator=(const Hash&) = delete;

    bool Ok() const { return m_handle != nullptr; }
    ULONG Length() const { return m_length; }
    bool Add(const void* data, size_t size) {
        return BCRYPT_SUCCESS(BCryptHashData(m_handle, static_cast<PUCHAR>(const_cast<void*>(data)),
                                             static_cast<ULONG>(size), 0));
    }
    // Resizes digest to the provider's digest length and fills it; the hash object is finished
    // afterwards, so no Add or Finish follows on it.
    bool Finish(std::string& digest) {
        digest.assign(m_length, '\0');
        return BCRYPT_SUCCESS(
            BCryptFinishHash(m_handle, reinterpret_cast<PUCHAR>(digest.data()), m_length, 0));
    }

private:
    BCRYPT_HASH_HANDLE m_handle = nullptr;
    // The buffer the hash handle lives in: the destructor body closes the handle before this
    // member is destroyed.
    std::vector<UCHAR> m_object;
    ULONG m_length = 0;
};

// One block in ECB mode through a CNG cipher; the key is given as the cipher wants it.
bool cngEncryptBlock(const wchar_t* cipher, const std::string& key, const uint8_t block[8],
                     uint8_t output[8]) {
    // The provider is opened anew for each block, and ECB is set on it before the key is generated
    // from it.
    Algorithm algorithm(cipher, 0);
    if (!algorithm.Get())
        return false;
    const wchar_t* mode = BCRYPT_CHAIN_MODE_ECB;
    // The property length counts the terminating NUL of the mode string.
    if (!BCRYPT_SUCCESS(BCryptSetProperty(algorithm.Get(), BCRYPT_CHAINING_MODE,
                                          reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(mode)),
                                          static_cast<ULONG>((wcslen(mode) + 1) * sizeof(wchar_t)), 0)))
        return false;
    // The key object lives in this buffer, which stays in scope until the key is destroyed below.
    std::vector<UCHAR> object(algorithm.Property(BCRYPT_OBJECT_LENGTH));
    BCRYPT_KEY_HANDLE handle = nullptr;
    if (!BCRYPT_SUCCESS(BCryptGenerateSymmetricKey(
            algorithm.Get(), &handle, object.data(), static_cast<ULONG>(object.size()),
            reinterpret_cast<PUCHAR>(const_cast<char*>(key.data())), static_cast<ULONG>(key.size()), 0)))
        return false;
    UCHAR input[8];
    std::copy(block, block + 8, input);
    UCHAR result[8];
    ULONG length = 0;
    // No IV and no padding flag: exactly one 8-byte block goes in, and any output length other
    // than 8 counts as failure; output is written only on success.
    const bool ok =
        BCRYPT_SUCCESS(BCryptEncrypt(handle, input, 8, nullptr, nullptr, 0, result, 8, &length, 0)) &&
        length == 8;
    BCryptDestroyKey(handle);
    if (ok)
        std::copy(result, result + 8, output);
    return ok;
}

// The CryptoAPI's DES, imported as a plain-text key blob.
bool cryptoApiEncryptBlock(const uint8_t key[8], const uint8_t block[8], uint8_t output[8]) {
    HCRYPTPROV provider = 0;
    // A verify context needs no stored key container, which suits a key that is imported for this
    // one call.
    if (!CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT))
        return false;
    // The plain-text key blob layout: the header, then the key length in bytes, then the key
    // itself.
    struct {
        BLOBHEADER header;
        DWORD size;
        BYTE key[8];
    } blob{};
    blob.header.bType = PLAINTEXTKEYBLOB;
    blob.header.bVersion = CUR_BLOB_VERSION;
    blob.header.aiKeyAlg = CALG_DES;
    blob.size = 8;
    std::copy(key, key + 8, blob.key);
    HCRYPTKEY handle = 0;
    bool ok = CryptImportKey(provider, reinterpret_cast<const BYTE*>(&blob), sizeof blob, 0, 0, &handle);
    if (ok) {
        DWORD mode = CRYPT_MODE_ECB;
        // Sixteen bytes give CryptEncrypt room beyond the block; length goes in as 8 and must come
        // back as 8.
        BYTE data[16] = {};
        std::copy(block, block + 8, data);
        DWORD length = 8;
        // No padding: the block is exactly one, and "not final" keeps the cipher from adding one.
        ok = CryptSetKeyParam(handle, KP_MODE, reinterpret_cast<const BYTE*>(&mode), 0) &&
             CryptEncrypt(handle, 0, FALSE, 0, data, &length, sizeof data) && length == 8;
        if (ok)
            std::copy(data, data + 8, output);
        CryptDestroyKey(handle);
    }
    // The key is destroyed before its provider is released.
    CryptReleaseContext(provider, 0);
    return ok;
}

} // namespace

// Probes by running each primitive once; any valid key and block serve, and the result is thrown
// away. reason is cleared on success.
bool vornLegacyCryptoAvailable(std::string* reason) {
    const uint8_t key[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    const uint8_t block[8] = {};
    uint8_t out[8];
    const bool ok = !vornMd4("x").empty() && vornDesEncrypt(key, block, out);
    if (reason)
        *reason = ok ? std::string() : "The system's CNG has no MD4 or DES: NTLM is unavailable";
    return ok;
}

// Fails without touching output when the provider is unknown or outputLength differs from its
// digest length; for example, "SHA256" needs outputLength 32.
bool vornHash(const std::string& data, const std::string& algorithm, uint8_t* output, size_t outputLength) {
    Algorithm provider(wideName(algorithm).c_str(), 0);
    Hash hash(provider, std::string());
    std::string digest;
    if (!hash.Ok() || hash.Length() != outputLength || !hash.Add(data.data(), data.size()) ||
        !hash.Finish(digest))
        return false;
    std::copy(digest.begin(), digest.end(), output);
    return true;
}

// Reads the file in 1 MiB blocks into one hash. On failure errno gives the cause: EINVAL for an
// unknown algorithm, open's or read's own error, or EIO when the hash refuses data.
bool vornHashFile(const std::string& path, const std::string& algorithm, std::string& digest) {
    Algorithm provider(wideName(algorithm).c_str(), 0);
    Hash hash(provider, std::string());
    if (!hash.Ok()) {
        errno = EINVAL;
        return false;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_BINARY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::vector<char> block(1 << 20);
    bool ok = true;
    for (;;) {
        const int n = ::read(fd, block.data(), static_cast<unsigned>(block.size()));
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        if (!hash.Add(block.data(), static_cast<size_t>(n))) {
            ok = false;
            errno = EIO;
            break;
        }
    }
    // close may change errno, so the value from the loop is put back for the caller.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return ok && hash.Finish(digest);
}

// The three parts are hashed as one concatenated message; any failure, or a digest that is not 16
// bytes long, gives an empty string.
std::string vornHmacMd5(const std::string& key, const std::string& data, const std::string& data2,
                        const std::string& data3) {
    Algorithm provider(BCRYPT_MD5_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG);
    // An empty secret would make a plain MD5: HMAC with an empty key is the key of one zero byte's worth.
    Hash hash(provider, key.empty() ? std::string(1, '\0') : key);
    std::string out;
    if (!hash.Ok() || !hash.Add(data.data(), data.size()) || !hash.Add(data2.data(), data2.size()) ||
        !hash.Add(data3.data(), data3.size()) || !hash.Finish(out) || out.size() != 16)
        return std::string();
    return out;
}

// The same 8 key bytes serve every route. For 3DES they are repeated to 24, and
// encrypt-decrypt-encrypt with one key equals a single DES encryption.
bool vornDesEncrypt(const uint8_t key[8], const uint8_t block[8], uint8_t output[8]) {
    const std::string single(reinterpret_cast<const char*>(key), 8);
    return cngEncryptBlock(BCRYPT_DES_ALGORITHM, single, block, output) ||
           cryptoApiEncryptBlock(key, block, output) ||
           cngEncryptBlock(BCRYPT_3DES_ALGORITHM, single + single + single, block, output);
}

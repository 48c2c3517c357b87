// Any text a user pastes or a browser hands over must parse without crashing and give a URL whose
// parts agree with each other.
#include "base/VornException.h"
#include "base/VornUrl.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

bool wireSafe(const std::string& text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) <= 32 || static_cast<unsigned char>(c) > 126) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const VornUrl url(text);
        check(url.Kind() >= URL_KIND_UNSUPPORTED && url.Kind() <= URL_KIND_FTP);
        check(url.Secure() == (url.Kind() == URL_KIND_HTTPS ? 1 : 0));
        check(url.Kind() == URL_KIND_UNSUPPORTED || url.Port() != 0);
        // The wire host never carries blanks, control characters or raw non-ASCII bytes.
        check(wireSafe(url.Host()));
        if (!url.FullUrl().empty()) {
            check(url.FullUrl().rfind(url.Scheme() + "://" + url.Host(), 0) == 0);
            check(url.RequestTarget().rfind('/', 0) == 0);
            check(url.Directory().rfind('/', 0) == 0 && url.Directory().back() == '/');
            check(url.FileName().find('/') == std::string::npos);
            check(url.FileName().find(';') == std::string::npos);
        }
        const VornUrl copy = url;
        check(copy.FullUrl() == url.FullUrl() && copy.GivenText() == url.GivenText());
        (void)url.HostWithPort(true, true);
        (void)url.SaveName();
        (void)url.ProtocolName();
    } catch (const VornException& e) {
        // Only the conversion of an internationalised host may refuse a text.
        check(e.Code() == 2 || e.Code() == 12);
    }
    return 0;
}

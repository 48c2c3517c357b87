/*
 * Parses URL text into its parts, rebuilds canonical forms of it, and resolves relative references
 * against a parsed URL. Assign resets the object, trims the text and hands it to Parse. Parse
 * repairs common malformations, then splits the scheme, the path and query, the user info, and the
 * host and port; it fills in the default port for the kind and calls Finish to convert the host
 * and build the full and base URLs. Free functions strip a password from URL text, percent-escape
 * a request target for the wire, and resolve references with dot-segment removal.
 */
#include "base/VornUrl.h"

#include "base/VornPunyCode.h"
#include "base/VornText.h"

#include <algorithm>
#include <cctype>

namespace {

// Gives the port each supported kind implies, and 0 for any other kind.
uint16_t defaultPort(int32_t kind) {
    switch (kind) {
    case URL_KIND_HTTP:
        return 80;
    case URL_KIND_HTTPS:
        return 443;
    case URL_KIND_FTP:
        return 21;
    default:
        return 0;
    }
}

// Matches the already lower-cased scheme exactly; anything else is unsupported.
int32_t kindOf(const std::string& scheme) {
    if (scheme == "ftp") {
        return URL_KIND_FTP;
    }
    if (scheme == "http") {
        return URL_KIND_HTTP;
    }
    return scheme == "https" ? URL_KIND_HTTPS : URL_KIND_UNSUPPORTED;
}

// Returns true for empty text, so callers check for emptiness separately.
bool allDigits(const std::string& text) {
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// Values outside 1..65535 become 0, which Parse then replaces with the default port.
uint16_t portOrZero(unsigned long value) {
    return value >= 1 && value <= 65535 ? static_cast<uint16_t>(value) : 0;
}

bool startsWithAny(const std::string& text, std::initializer_list<const char*> prefixes) {
    for (const char* prefix : prefixes) {
        if (vornStartsWith(text, prefix)) {
            return true;
        }
    }
    return false;
}

// Decodes percent escapes, converts the host to its ASCII (Punycode) form, then percent-encodes
// the result.
std::string convertHost(const std::string& written) {
    return vornPercentEncode(VornPunyCode::ToAscii(vornPercentDecode(written)), true);
}

} // namespace

VornUrl::VornUrl(const std::string& text) {
    Assign(text);
}

VornUrl& VornUrl::operator=(const std::string& text) {
    Assign(text);
    return *this;
}

// Assigning a default-built object clears every field, so nothing from an earlier parse survives.
void VornUrl::Reset() {
    *this = VornUrl();
}

// Reset must come first because Parse only fills in the fields the new text provides.
void VornUrl::Assign(const std::string& text) {
    Reset();
    Parse(vornTrim(text));
}

std::string VornUrl::Repair(const std::string& given) {
    std::string text = vornReplaceAll(given, "&lt;", "<");
    text = vornReplaceAll(text, "&gt;", ">");
    text = vornReplaceAll(text, "&amp;", "&");
    text = vornReplaceAll(text, "&quot;", "\"");
    const std::string upper = vornToUpper(text);
    if (startsWithAny(upper, {"HTTP:///", "HTTPS:///", "FTP:///"})) {
        return text.erase(text.find("///"), 1);
    }
    if (startsWithAny(upper, {"HTTP://", "HTTPS://", "FTP://"})) {
        return text;
    }
    if (vornStartsWith(text, "///")) {
        return "http:" + text.substr(1);
    }
    if (vornStartsWith(text, "//")) {
        return "http:" + text;
    }
    if (vornStartsWith(text, ":///")) {
        return "http:" + text.substr(2);
    }
    if (vornStartsWith(text, "://")) {
        return "http" + text;
    }
    const size_t separator = text.find("://");
    if (separator != std::string::npos && text.find_first_of("?.=[") >= separator) {
        return text;
    }
    return "http://" + text;
}

void VornUrl::Parse(const std::string& text) {
    // Empty text leaves the object reset, with no given text either.
    if (text.empty()) {
        return;
    }
    m_givenText = text;
    if (vornUrlHasLineBreak(text)) {
        return; // kept as given, but never a URL to fetch
    }
    // After Repair the text always contains ://, so separator is never npos.
    const std::string repaired = Repair(text);
    const size_t separator = repaired.find("://");
    m_scheme = vornToLower(repaired.substr(0, separator));
    const std::string remainder = vornTrim(repaired.substr(separator + 3));
    if (remainder.empty()) {
        return;
    }
    // The path is split off first, so an @ or : inside the path never reaches user-info or port
    // splitting.
    std::string authority = SplitPath(remainder);
    SplitUserInfo(authority);
    // A leading [ marks an IPv6 literal, whose colons are not port separators.
    if (!authority.empty() && authority[0] == '[') {
        SplitBracketedHost(authority);
    } else {
        SplitHostAndPort(authority);
    }
    m_kind = kindOf(m_scheme);
    // A port of 0 covers both no port given and an invalid port, and either way falls back to the
    // default.
    if (m_port == 0) {
        m_port = defaultPort(m_kind);
    }
    m_secure = m_kind == URL_KIND_HTTPS ? 1 : 0;
    Finish();
}

// Fills request target, fragment, query, directory and file name; returns the authority.
std::string VornUrl::SplitPath(const std::string& remainder) {
    // The path starts at the first / unless a ? comes earlier; in that case the query belongs to
    // the form without a path.
    const size_t slash = remainder.find('/');
    const size_t question = remainder.find('?');
    if (slash != std::string::npos && (question == std::string::npos || slash < question)) {
        m_requestTarget = remainder.substr(slash);
        const size_t hash = m_requestTarget.rfind('#');
        if (hash != std::string::npos) {
            m_fragment = m_requestTarget.substr(hash);
            m_requestTarget.erase(hash);
        }
        const size_t query = m_requestTarget.find('?');
        if (query != std::string::npos) {
            m_query = m_requestTarget.substr(query);
        }
        const std::string path = m_requestTarget.substr(0, query);
        const size_t last = path.rfind('/');
        // Example: target "/a/b/c.txt;v=1?q" gives the path "/a/b/c.txt;v=1", the directory
        // "/a/b/" and the file name "c.txt". The path always starts with /, so last is never npos.
        m_fileName = path.substr(last);
        m_directory = path.substr(0, last) + "/";
        m_fileName = m_fileName.size() >= 2 ? m_fileName.substr(1) : std::string();
        m_fileName = m_fileName.substr(0, m_fileName.find(';'));
        return remainder.substr(0, slash);
    }
    // Without a path, the fragment and query are cut from the authority and the target becomes /
    // plus the query; e.g. "host?x=1" gives the target "/?x=1".
    std::string authority = remainder;
    const size_t hash = authority.rfind('#');
    if (hash != std::string::npos) {
        m_fragment = authority.substr(hash);
        authority.erase(hash);
    }
    const size_t query = authority.find('?');
    if (query != std::string::npos) {
        m_query = authority.substr(query);
        authority.erase(query);
    }
    m_requestTarget = "/" + m_query;
    m_directory = "/";
    return authority;
}

void VornUrl::SplitUserInfo(std::string& authority) {
    // The last @ ends the user info, so an @ inside the password stays part of it; the first :
    // then splits the user from the password.
    const size_t at = authority.rfind('@');
    if (at == std::string::npos) {
        return;
    }
    const std::string info = authority.substr(0, at);
    authority.erase(0, at + 1);
    const size_t colon = info.find(':');
    m_user = info.substr(0, colon);
    if (colon != std::string::npos) {
        m_password = info.substr(colon + 1);
    }
}

void VornUrl::SplitHostAndPort(const std::string& authority) {
    // A port text longer than five characters, or one with non-digits, is ignored, leaving the
    // port at 0 and so at the default. For example, "h:8080" gives 8080, while "h:99999" gives 0.
    const size_t colon = authority.find(':');
    if (colon == std::string::npos) {
        m_host = authority;
        return;
    }
    m_host = authority.substr(0, colon);
    const std::string portText = authority.substr(colon + 1);
    if (!portText.empty() && portText.size() <= 5 && allDigits(portText)) {
        m_port = portOrZero(std::stoul(portText));
    }
}

void VornUrl::SplitBracketedHost(const std::string& authority) {
    // The host keeps its brackets. Without a ], nothing is set and the host stays empty.
    const size_t close = authority.find(']');
    if (close == std::string::npos) {
        return;
    }
    m_host = authority.substr(0, close + 1);
    // A port needs a : and at least one more character after the ]. Up to six leading digits are
    // read, stopping at the first non-digit; e.g. "[::1]:8080x" gives 8080.
    if (authority.size() - close >= 3 && authority[close + 1] == ':') {
        std::string digits;
        for (size_t i = close + 2;
             i < authority.size() && digits.size() < 6 && std::isdigit((unsigned char)authority[i]); ++i) {
            digits += authority[i];
        }
        if (!digits.empty()) {
            m_port = portOrZero(std::stoul(digits));
        }
    }
}

void VornUrl::Finish() {
    m_hostAsWritten = m_host;
    m_host = convertHost(m_hostAsWritten);
    m_fullUrl = m_scheme + "://" + m_host;
    if (m_port != defaultPort(m_kind)) {
        m_fullUrl += ":" + std::to_string(m_port);
    }
    m_baseUrl = m_fullUrl + m_directory;
    m_fullUrl += m_requestTarget;
}

// Appends the port unless asked to omit it and it is the kind's default; unsupported kinds always
// show it.
std::string VornUrl::HostWithPort(bool withScheme, bool omitDefaultPort) const {
    std::string out = withScheme ? m_scheme + "://" + m_host : m_host;
    const bool isDefault = m_kind != URL_KIND_UNSUPPORTED && m_port == defaultPort(m_kind);
    if (!(omitDefaultPort && isDefault)) {
        out += ":" + std::to_string(m_port);
    }
    return out;
}

std::string VornUrl::ProtocolName() const {
    switch (m_kind) {
    case URL_KIND_HTTP:
        return "HTTP";
    case URL_KIND_HTTPS:
        return "HTTPS";
    case URL_KIND_FTP:
        return "FTP";
    default:
        return "UnSupported";
    }
}

std::string VornUrl::DirectoryOrRoot() const {
    return m_directory.empty() ? "/" : m_directory;
}

std::string VornUrl::SaveName() const {
    const std::string trimmed = vornTrim(m_fileName);
    if (m_kind == URL_KIND_FTP || !trimmed.empty()) {
        return trimmed;
    }
    std::string name = m_hostAsWritten + DirectoryOrRoot();
    if (!name.empty() && name.back() == '/') {
        name.pop_back();
    }
    for (char& c : name) {
        if (c == '.' || c == '/') {
            c = '_';
        }
    }
    return name;
}

bool vornUrlHasLineBreak(const std::string& text) {
    // The search set is built with length 3 so that it holds the NUL byte as well as CR and LF.
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

std::string vornUrlWithoutPassword(const std::string& text) {
    const size_t separator = text.find("://");
    const size_t start = separator == std::string::npos ? 0 : separator + 3;
    const size_t end = std::min(text.find_first_of("/?#", start), text.size());
    const size_t at = text.rfind('@', end == 0 ? 0 : end - 1);
    if (at == std::string::npos || at < start) {
        return text;
    }
    const size_t colon = text.find(':', start);
    if (colon == std::string::npos || colon > at) {
        return text;
    }
    return text.substr(0, colon) + text.substr(at);
}

// Escapes control bytes, space, DEL, non-ASCII bytes and the listed characters as %XX in
// upper-case hex; e.g. a space becomes %20. An existing % passes through unchanged.
std::string vornWireTarget(const std::string& target) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(target.size());
    for (char c : target) {
        const unsigned char byte = static_cast<unsigned char>(c);
        const bool escape = byte <= 0x20 || byte >= 0x7F || c == '"' || c == '<' || c == '>' || c == '`' ||
                            c == '{' || c == '}';
        if (escape) {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

namespace {

// RFC 3986 5.2.4.
std::string removeDotSegments(std::string input) {
    // Moves segments from input to output one at a time; e.g. "/a/b/../c/./d" becomes "/a/c/d".
    std::string output;
    while (!input.empty()) {
        if (vornStartsWith(input, "../")) {
            input.erase(0, 3);
        } else if (vornStartsWith(input, "./")) {
            input.erase(0, 2);
        } else if (vornStartsWith(input, "/./")) {
            input.erase(0, 2);
        } else if (input == "/.") {
            input = "/";
        } else if (vornStartsWith(input, "/../") || input == "/..") {
            // A lone /.. becomes /; otherwise the leading /.. is dropped. Either way, the last
            // segment already in output is removed.
            input = input.size() == 3 ? "/" : input.substr(3);
            const size_t last = output.rfind('/');
            output.erase(last == std::string::npos ? 0 : last);
        } else if (input == "." || input == "..") {
            input.clear();
        } else {
            const size_t next = input.find('/', input[0] == '/' ? 1 : 0);
            output += input.substr(0, next);
            input.erase(0, next);
        }
    }
    return output;
}

// A scheme is a letter followed by letters, digits, +, - or . up to the first :. So "mailto:x" has
// one, while "a/b:c" and text with no : have none.
bool hasScheme(const std::string& reference) {
    if (reference.empty() || !std::isalpha(static_cast<unsigned char>(reference[0]))) {
        return false;
    }
    for (char c : reference) {
        if (c == ':') {
            return true;
        }
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    return false;
}

} // namespace

// Returns the lower-cased scheme, or an empty string when the reference has none.
std::string vornReferenceScheme(const std::string& reference) {
    const std::string text = vornTrim(reference);
    return hasScheme(text) ? vornToLower(text.substr(0, text.find(':'))) : std::string();
}

std::string vornResolveReference(const VornUrl& base, const std::string& given) {
    const std::string reference = vornTrim(given);
    if (hasScheme(reference)) {
        return reference;
    }
    if (vornStartsWith(reference, "//")) {
        return base.Scheme() + ":" + reference;
    }
    const std::string origin = base.HostWithPort(true, true);
    const std::string& target = base.RequestTarget();
    const std::string basePath = target.substr(0, target.find('?'));
    size_t pathEnd = reference.find_first_of("?#");
    std::string path = reference.substr(0, pathEnd);
    std::string rest = pathEnd == std::string::npos ? std::string() : reference.substr(pathEnd);
    if (path.empty()) {
        // Example: "#top" keeps the whole base target, query included, and appends the fragment,
        // while "?x" puts a new query on the base path.
        if (rest.empty() || rest[0] == '#') {
            return origin + target + rest;
        }
        return origin + basePath + rest;
    }
    if (path[0] != '/') {
        const size_t slash = basePath.rfind('/');
        path = (slash == std::string::npos ? std::string("/") : basePath.substr(0, slash + 1)) + path;
    }
    return origin + removeDotSegments(path) + rest;
}

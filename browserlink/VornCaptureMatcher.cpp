/*
 * Compares a fresh capture with a waiting download's record. Matches applies two vetoes, then
 * accepts the first of four independent helper rules that holds.
 */
#include "browserlink/VornCaptureMatcher.h"

namespace {

bool sameFullUrl(const VornDownloadRecord& fresh, const VornDownloadRecord& waiting) {
    return fresh.url.FullUrl() == waiting.url.FullUrl();
}

bool sameMediaItem(const VornDownloadRecord& fresh, const VornDownloadRecord& waiting) {
    return (fresh.linkType == "media" || fresh.linkType == "hls") && fresh.linkType == waiting.linkType &&
           fresh.referrer == waiting.referrer && fresh.linkTitle == waiting.linkTitle;
}

bool sameSavedFile(const VornDownloadRecord& fresh, const VornDownloadRecord& waiting) {
    // An empty MIME type on either side matches any type, so a browser that does not report one
    // can still match.
    bool mimeFits = fresh.mimeType == waiting.mimeType || fresh.mimeType.empty() || waiting.mimeType.empty();
    return mimeFits && fresh.fileSize == waiting.fileSize && fresh.url.SaveName() == waiting.url.SaveName();
}

bool sameNormalRequest(const VornDownloadRecord& fresh, const VornDownloadRecord& waiting) {
    // A size of 0 means unknown and matches any size; two nonzero sizes must be equal.
    return fresh.linkType == "normal" && waiting.linkType == "normal" && fresh.mimeType == waiting.mimeType &&
           fresh.referrer == waiting.referrer && fresh.method == waiting.method &&
           fresh.url.Kind() == waiting.url.Kind() &&
           (fresh.fileSize == 0 || waiting.fileSize == 0 || fresh.fileSize == waiting.fileSize);
}

} // namespace

bool VornCaptureMatcher::Matches(const VornDownloadRecord& fresh, const VornDownloadRecord& waiting) {
    // A second URL on only one side means the pair would need a different kind of window, so no
    // rule is tried.
    if (fresh.url.Kind() == URL_KIND_UNSUPPORTED || fresh.HasSecondUrl() != waiting.HasSecondUrl()) {
        return false;
    }
    return sameFullUrl(fresh, waiting) || sameMediaItem(fresh, waiting) || sameSavedFile(fresh, waiting) ||
           sameNormalRequest(fresh, waiting);
}

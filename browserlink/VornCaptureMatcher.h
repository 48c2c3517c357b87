#pragma once

#include "storage/VornDownloadRecord.h"

// Decides whether a newly captured request is the fresh URL of a download that waits for one. The rules
// are tried in order and any of them may match; the comparisons are exact and case-sensitive:
//  1. the full URLs are equal;
//  2. the fresh request is "media" or "hls" and has the waiting one's type, referrer and media title;
//  3. the MIME types are equal (or either is empty), the browser-reported sizes are equal and the URLs
//     give the same save name;
//  4. both are "normal" with equal MIME types, referrers and methods and URLs of one kind, and either
//     size is 0 or the sizes are equal.
// A request without a usable URL never matches, and an audio and video pair and a single stream never
// match each other: the window of the one could not continue the other.
class VornCaptureMatcher {
public:
    static bool Matches(const VornDownloadRecord& fresh, const VornDownloadRecord& waiting);
};

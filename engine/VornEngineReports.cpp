/*
 * Builds the plain texts an engine posts: events in the form code@payload, error events that nest
 * an error code and an encoded text in that form, and labels for states and resumability values.
 * Wide texts pass through EncodeText, so percent-decoding them gives back the exact original.
 */
#include "engine/VornEngineReports.h"

#include "base/VornText.h"
#include "engine/VornEngineTypes.h"

namespace VornEngineReports {

std::string EventText(int32_t code, const std::string& payload) {
    return std::to_string(code) + "@" + payload;
}

std::string EncodeText(const std::wstring& text) {
    // The program's encoding leaves '%' as it is; its readers decode, so a name holding "%41" would
    // come back as "A". Escaping '%' itself makes decoding give back exactly what was sent.
    std::string out;
    size_t start = 0;
    // Each '%' splits the text: the part before it is encoded and the '%' itself becomes "%25".
    // L"a%41" gives encode(L"a") + "%25" + encode(L"41"), which decodes to "a%41" rather than
    // "aA".
    for (size_t percent = text.find(L'%'); percent != std::wstring::npos; percent = text.find(L'%', start)) {
        out += vornPercentEncode(text.substr(start, percent - start), true) + "%25";
        start = percent + 1;
    }
    return out + vornPercentEncode(text.substr(start), true);
}

std::string ErrorEventText(int32_t errorCode, const std::wstring& errorText) {
    // The error code and the encoded text both sit inside the payload, so the result reads
    // code@errorCode@text.
    return EventText(ENGINE_EVENT_ERROR, std::to_string(errorCode) + "@" + EncodeText(errorText));
}

const char* StartingLabel() {
    return "Starting";
}
const char* DownloadingLabel() {
    return "Downloading";
}
const char* StoppedLabel() {
    return "Stopped";
}
const char* ErrorLabel() {
    return "Error";
}
const char* MergingLabel() {
    return "Merging";
}
const char* CompletedLabel() {
    return "Completed";
}

std::string StateLabel(VornEngineState state, int32_t retriesLeft, VornEngineMode mode) {
    switch (state) {
    case ENGINE_STATE_STARTING:
        // Fewer than 3 retries left shows the attempt number: 2 left gives "Starting ( 2 )" and 0
        // left gives "Starting ( 4 )". With 3 or more left the bare label is shown.
        if (retriesLeft < 3) {
            return std::string(StartingLabel()) + " ( " + std::to_string(4 - retriesLeft) + " )";
        }
        return StartingLabel();
    case ENGINE_STATE_DOWNLOADING:
        return DownloadingLabel();
    case ENGINE_STATE_STOPPED:
        return StoppedLabel();
    case ENGINE_STATE_ERROR:
        return ErrorLabel();
    case ENGINE_STATE_MERGING:
        return MergingLabel();
    case ENGINE_STATE_COMPLETED:
        // Only HLS playlist mode adds the Starting label, giving "Completed - Starting".
        if (mode == ENGINE_MODE_HLS_PLAYLIST) {
            return std::string(CompletedLabel()) + " - " + StartingLabel();
        }
        return CompletedLabel();
    default:
        return "Unkown";
    }
}

const char* ResumabilityName(VornResumability resumability) {
    switch (resumability) {
    case RESUMABILITY_UNKOWN:
        return "RESUMABILITY_UNKOWN";
    case RESUMABILITY_OK:
        return "RESUMABILITY_OK";
    case RESUMABILITY_NOT_OK:
        return "RESUMABILITY_NOT_OK";
    default:
        return "UNKOWN";
    }
}

} // namespace VornEngineReports

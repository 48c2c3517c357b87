#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

// Reads an HLS playlist (RFC 8216) line by line: the URI lines of a media playlist become its pieces
// and the #EXTINF durations are summed; a master playlist's variants are collected so that one of them
// can be followed. What this program cannot turn into a playable file is refused with a text for the
// user: encryption, initialisation sections, byte-range pieces, too many pieces. Lines come complete,
// without their line end.
class VornHlsPlaylist {
public:
    static constexpr size_t MAX_PIECES = 25000;
    // The piece URLs' text together; far above any real playlist, it bounds what a hostile one costs.
    static constexpr size_t MAX_URL_BYTES = 32u << 20;

    // False once the playlist is refused (RefusalText says why); later lines are ignored.
    bool ReadLine(const std::string& line);
    // After the last line: false when what was read is not a playlist.
    bool Finish();
    void Clear();

    bool IsMaster() const { return !m_variants.empty() || m_iFramesOnly; }
    // The variant a master playlist is followed to: the highest BANDWIDTH among those that carry their
    // own audio (ties go to the first listed). False, with a refusal text, when none qualifies.
    bool ChooseVariant(std::string& uri, uint64_t& bandwidth);

    const std::vector<std::string>& PieceUrls() const { return m_pieces; }
    // Tells this playlist's pieces from another's: its media sequence number and the pieces' paths
    // (without their queries, which may carry tokens that change from one fetch to the next).
    std::string Identity() const;
    double Duration() const { return m_duration; }
    std::string DurationText() const;
    bool Refused() const { return m_refused; }
    const std::wstring& RefusalText() const { return m_refusal; }

    // The duration as the download window shows it: "N s" below a minute, "M min " and the seconds
    // when there are any ("2 min 5 s", "2 min ").
    static std::string DurationText(double seconds);

private:
    struct Variant {
        uint64_t bandwidth = 0;
        std::string audioGroup;
        std::string uri;
    };

    bool Refuse(const std::wstring& text);
    bool ReadUri(const std::string& uri);
    bool ReadTag(const std::string& line);
    bool ReadKey(const std::string& line, size_t valuePosition);
    void ReadDuration(const std::string& line, size_t valuePosition);
    void ReadVariant(const std::string& line, size_t valuePosition);
    void ReadRendition(const std::string& line, size_t valuePosition);

    bool m_sawHeader = false;
    bool m_refused = false;
    std::wstring m_refusal;
    std::vector<std::string> m_pieces;
    size_t m_urlBytes = 0;
    double m_duration = 0;
    std::string m_mediaSequence;
    std::vector<Variant> m_variants;
    // The next URI line is the variant of the last #EXT-X-STREAM-INF.
    bool m_expectVariant = false;
    bool m_iFramesOnly = false;
    // Audio groups whose renditions are streams of their own (an #EXT-X-MEDIA with a URI).
    std::set<std::string> m_separateAudio;
};

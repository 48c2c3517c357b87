// The texts of --help and --version.
#include "app/brellin-get/VornGetOptions.h"
#include "base/VornTlsSession.h"

#include <sqlite3.h>

// The exit statuses listed at the end must match the constants in VornGetExitStatus, where 7 has
// no meaning.
std::string VornGetOptions::Usage() {
    return "usage: brellin-get [options] URL...   (http://, https:// or ftp://)\n"
           "       brellin-get [options] -i FILE\n"
           "       brellin-get --list | --resume ID | --remove ID\n"
           "       brellin-get --allow-extension ORIGIN | --forget-extension ORIGIN\n"
           "Downloads:\n"
           "  -i, --input-file FILE    read URLs from FILE, one a line (- for standard input)\n"
           "  -j, --jobs N             run up to N downloads at once (default 1)\n"
           "  -c, --connections N      connections: 1, 2, 4, 8, 12, 16, 24 or 32 (default: the setting)\n"
           "  -o, --output-dir DIR     save into DIR (default: Downloads, in the category folder)\n"
           "  -O, --output-name NAME   save under NAME (in DIR or the current folder)\n"
           "      --limit KBPS         speed limit in kilobytes per second, 0 for none\n"
           "      --restart            drop a stored unfinished download of the URL and start from zero\n"
           "      --checksum ALGO=HEX  check the finished file (sha-256, sha-1 or md5)\n"
           "      --audio URL          fetch this audio stream with the video URL and mux both into .mkv\n"
           "      --hls                the URLs are HLS playlists (assumed for paths ending in .m3u8)\n"
           "      --timeout SECONDS    give up on a connection silent for this long (connect and idle)\n"
           "      --retries N          ask again at most N times (0-100, default 5) after a wrong reply\n"
           "                           that gains nothing; a dropped connection is always tried again\n"
           "Requests:\n"
           "  -H, --header 'NAME: VALUE'  send this header line (repeatable)\n"
           "  -A, --user-agent TEXT    send this User-Agent\n"
           "  -e, --referer URL        send this Referer\n"
           "  -u, --user USER[:PASS]   log in as USER (asks for the password when it is left out)\n"
           "  -d, --post-data DATA     send DATA with a POST request\n"
           "      --post-file FILE     send the contents of FILE with a POST request\n"
           "  -k, --insecure           do not check server certificates for this run\n"
           "Proxies:\n"
           "  -x, --proxy URL          use this proxy (http://, socks5://, socks5h://, socks4a://, "
           "socks4://)\n"
           "      --no-proxy           use no proxy, whatever the environment and settings say\n"
           "Output:\n"
           "  -q, --quiet              print nothing but errors\n"
           "  -v, --verbose            print the engine's log lines\n"
           "      --json               print one JSON object per line per event\n"
           "Stored downloads:\n"
           "      --list               list the stored downloads (id, status, size, name, folder)\n"
           "      --resume ID          resume a stored download\n"
           "      --remove ID          forget a stored download and delete its work files\n"
           "Browser extensions (the AllowedExtensions setting the desktop program's browser link reads):\n"
           "      --allow-extension ORIGIN   let the extension of this origin hand downloads to Brellin\n"
           "      --forget-extension ORIGIN  take that leave back (the program asks again)\n"
           "  -h, --help               print this help\n"
           "  -V, --version            print the version\n"
           "Options take their value as --opt VALUE, --opt=VALUE, -c 8 or -c8; -- ends the options.\n"
           "Exit status: 0 complete, 1 failure, 2 usage, 3 file or disk, 4 network, 5 TLS,\n"
           "6 authentication, 8 server error reply, 9 checksum mismatch, 130 interrupted.\n";
}

// Names the TLS library and reads SQLite's version from the library linked at run time.
std::string VornGetOptions::Version() {
    return std::string("Brellin 1.1\n") + vornTlsLibraryName() + "\nSQLite " + sqlite3_libversion() + "\n";
}

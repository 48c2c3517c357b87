/*
 * Turns the command-line arguments into a VornGetOptions through a table of rules. Parse sends
 * each argument that does not start with '-' to urls, and sends each option to parseLong or
 * parseShort. These look the option up in OPTIONS, fetch its value if it takes one and call the
 * rule's apply, which checks the value and stores it. The first failure sets error and stops
 * parsing. Only after every argument is read does checkCombination test the rules that involve
 * several options at once.
 */
#include "app/brellin-get/VornGetOptions.h"

#include "base/VornText.h"
#include "browserlink/VornWebSocketHandshake.h"
#include "session/VornQueueSettings.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <climits>

namespace {

// The only connection counts -c accepts; any other number, such as 3, is refused.
constexpr std::array<int32_t, 8> CONNECTION_COUNTS = {1, 2, 4, 8, 12, 16, 24, 32};
constexpr int64_t MOST_JOBS = 32;
// KB/s: 100 GB/s, beyond any link.
constexpr int64_t LARGEST_LIMIT = 100000000;
// Seconds in one day, the longest --timeout accepted.
constexpr int64_t LONGEST_TIMEOUT = 86400;
constexpr int64_t MOST_RETRIES = 100;
// Upper bound in bytes on a --user-agent, --referer or --user value.
constexpr size_t LONGEST_VALUE = 16 * 1024;

// Accepts only a whole decimal integer. std::from_chars rejects leading spaces and '+', a trailing
// part such as "12x" fails the end check, and a value past int64_t fails with result_out_of_range.
// A leading '-' parses, so each caller checks its own lower bound.
bool parseNumber(const std::string& text, int64_t& value) {
    if (text.empty()) {
        return false;
    }
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// Texts that go onto the wire: a line break would start a header of the user's making, a NUL ends it.
bool hasLineBreak(const std::string& text) {
    // Built with an explicit length of 3 so the NUL is part of the set; a plain literal would end
    // at it.
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// The token characters of HTTP header names. The cast to unsigned char keeps std::isalnum defined
// for bytes above 127.
bool isTokenCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool parseConnections(const std::string& text, VornGetOptions& options, std::string& error) {
    int64_t count = 0;
    if (!parseNumber(text, count) ||
        std::find(CONNECTION_COUNTS.begin(), CONNECTION_COUNTS.end(), count) == CONNECTION_COUNTS.end()) {
        error = "-c must be one of 1, 2, 4, 8, 12, 16, 24, 32 (got \"" + text + "\")";
        return false;
    }
    options.connections = static_cast<int32_t>(count);
    return true;
}

bool parseLimit(const std::string& text, VornGetOptions& options, std::string& error) {
    int64_t limit = 0;
    // 0 is accepted and means no limit; negatives and values above LARGEST_LIMIT are refused.
    if (!parseNumber(text, limit) || limit < 0 || limit > LARGEST_LIMIT) {
        error = "--limit must be a number of kilobytes per second, 0 for none (got \"" + text + "\")";
        return false;
    }
    options.limitKbps = limit;
    return true;
}

// --max-running shares this rule and writes the same jobs field; name only changes which option
// the error message cites.
bool parseJobs(const std::string& text, VornGetOptions& options, std::string& error,
               const char* name = "-j") {
    int64_t jobs = 0;
    if (!parseNumber(text, jobs) || jobs < 1 || jobs > MOST_JOBS) {
        error = std::string(name) + " must be a number of downloads at once from 1 to " +
                std::to_string(MOST_JOBS) + " (got \"" + text + "\")";
        return false;
    }
    options.jobs = static_cast<int32_t>(jobs);
    return true;
}

bool parseGlobalLimit(const std::string& text, VornGetOptions& options, std::string& error) {
    int64_t limit = 0;
    // Beyond the LARGEST_LIMIT cap, acceptance is left to VornQueueSettings::CheckGlobalLimit,
    // which must return an empty text.
    if (!parseNumber(text, limit) || limit > LARGEST_LIMIT ||
        !VornQueueSettings::CheckGlobalLimit(limit).empty()) {
        error = "--global-limit must be 0 (no limit) or at least " +
                std::to_string(VornQueueSettings::LOWEST_GLOBAL_LIMIT) +
                " kilobytes per second for all downloads together (got \"" + text + "\")";
        return false;
    }
    options.globalLimitKbps = limit;
    return true;
}

bool parseTimeout(const std::string& text, VornGetOptions& options, std::string& error) {
    int64_t seconds = 0;
    if (!parseNumber(text, seconds) || seconds < 1 || seconds > LONGEST_TIMEOUT) {
        error = "--timeout must be a number of seconds from 1 to " + std::to_string(LONGEST_TIMEOUT) +
                " (got \"" + text + "\")";
        return false;
    }
    options.timeoutSeconds = seconds;
    return true;
}

bool parseRetries(const std::string& text, VornGetOptions& options, std::string& error) {
    int64_t retries = 0;
    if (!parseNumber(text, retries) || retries < 0 || retries > MOST_RETRIES) {
        error = "--retries must be a number from 0 to " + std::to_string(MOST_RETRIES) + " (got \"" + text +
                "\")";
        return false;
    }
    options.retries = static_cast<int32_t>(retries);
    return true;
}

bool parseStoredId(const std::string& option, const std::string& text, VornGetOptions& options,
                   std::string& error) {
    int64_t id = 0;
    // The 1 to INT32_MAX range makes the cast to int32_t below exact.
    if (!parseNumber(text, id) || id < 1 || id > INT32_MAX) {
        error = option + " needs the id of a stored download, as --list shows it (got \"" + text + "\")";
        return false;
    }
    options.storedId = static_cast<int32_t>(id);
    return true;
}

// The lines the request is built from are the program's own; the user's would duplicate or contradict
// them.
bool parseHeader(const std::string& text, VornGetOptions& options, std::string& error) {
    // With no colon, substr takes the whole text as the name, and the colon test below refuses it.
    const size_t colon = text.find(':');
    const std::string name = text.substr(0, colon);
    bool token = !name.empty() && colon != std::string::npos;
    for (char c : name) {
        // Each name byte must be a token character, so "X Y: z" or a name with a trailing space
        // fails.
        token = token && isTokenCharacter(c);
    }
    if (!token || hasLineBreak(text)) {
        error = "--header must be one line 'Name: value' (got \"" + text + "\")";
        return false;
    }
    for (const char* own : {"host", "range", "content-length", "transfer-encoding", "connection"}) {
        // The comparison is case-insensitive, so "Host" and "HOST" are refused as well.
        if (vornToLower(name) == own) {
            error = "--header cannot set " + name + ": brellin-get writes that line itself";
            return false;
        }
    }
    // Only the spaces and tabs before the value are dropped; trailing ones stay. For example,
    // "X-A:  b " is stored as "X-A: b ".
    std::string value = text.substr(colon + 1);
    const size_t first = value.find_first_not_of(" \t");
    value = first == std::string::npos ? std::string() : value.substr(first);
    // Rewritten with exactly one space after the colon, whatever spacing the user typed.
    options.headers.push_back(name + ": " + value);
    return true;
}

bool parseOutputName(const std::string& text, VornGetOptions& options, std::string& error) {
    // One path component: not empty, not "." or "..", no '/', no NUL, and at most 255 bytes.
    if (text.empty() || text == "." || text == ".." || text.find('/') != std::string::npos ||
        text.find('\0') != std::string::npos || text.size() > 255) {
        error = "-O needs a file name without a folder (got \"" + text + "\")";
        return false;
    }
    options.outputName = text;
    return true;
}

bool requireText(const std::string& option, const std::string& text, std::string& error) {
    // An empty value gets its own message before the length and line-break check.
    if (text.empty()) {
        error = option + " needs a value";
        return false;
    }
    if (text.size() > LONGEST_VALUE || hasLineBreak(text)) {
        error = option + " must be one line of at most " + std::to_string(LONGEST_VALUE) + " bytes";
        return false;
    }
    return true;
}

// The origin of a browser extension's pages, as the browser link sees it.
bool parseExtensionOrigin(const char* option, const std::string& text, VornGetOptions& options,
                          std::string& error) {
    // The shape of the origin is judged by the browser link's handshake code, so both sides accept
    // the same origins.
    if (!VornWebSocketHandshake::IsWellFormedExtensionOrigin(text)) {
        error = std::string(option) +
                " needs the origin of an extension, such as chrome-extension://ID or "
                "moz-extension://UUID (got \"" +
                text + "\")";
        return false;
    }
    options.extensionOrigin = text;
    return true;
}

using Apply = bool (*)(VornGetOptions&, const std::string&, std::string&);

// One entry in OPTIONS. A shortName of 0 means the option has only a long form. takesValue decides
// whether parseLong and parseShort fetch a value or refuse one.
struct OptionRule {
    const char* longName;
    char shortName;
    bool takesValue;
    Apply apply;
};

bool isExtensionCommand(VornGetOptions::Command command) {
    return command == VornGetOptions::Command::ALLOW_EXTENSION ||
           command == VornGetOptions::Command::FORGET_EXTENSION;
}

// DOWNLOAD stands for "no command chosen yet". Repeating the same command passes, and its later
// value overwrites the earlier one, so "--resume 3 --resume 4" keeps 4. Choosing a different
// command fails, with a message that names the extension commands whenever either side is one.
bool setCommand(VornGetOptions& options, VornGetOptions::Command command, std::string& error) {
    if (options.command != VornGetOptions::Command::DOWNLOAD && options.command != command) {
        error = isExtensionCommand(command) || isExtensionCommand(options.command)
                    ? "--allow-extension and --forget-extension cannot be combined with another command"
                    : "--list, --resume and --remove cannot be combined";
        return false;
    }
    options.command = command;
    return true;
}

// Searched in order and first match wins. The lambdas capture nothing, so each converts to the
// Apply function pointer.
const OptionRule OPTIONS[] = {
    {"help", 'h', false,
     [](VornGetOptions& o, const std::string&, std::string&) {
         // --help and --version set the command directly, bypassing setCommand, so they replace
         // any command chosen before them.
         o.command = VornGetOptions::Command::HELP;
         return true;
     }},
    {"version", 'V', false,
     [](VornGetOptions& o, const std::string&, std::string&) {
         o.command = VornGetOptions::Command::VERSION;
         return true;
     }},
    {"quiet", 'q', false,
     [](VornGetOptions& o, const std::string&, std::string&) {
         o.quiet = true;
         return true;
     }},
    {"verbose", 'v', false,
     [](VornGetOptions& o, const std::string&, std::string&) {
         o.verbose = true;
         return true;
     }},
    {"json", 0, false,
     [](VornGetOptions& o, const std::string&, std::string&) {
         o.json = true;
         return true;
     }},
    {"connections", 'c', true,
     [](VornGetOptions& o, const std::string& v, std::string& e) { return parseConnections(v, o, e); }},
    {"output-dir", 'o', true,
     [](VornGetOptions& o, const std::string& v, std::string& e) {
         // Only an empty value and an embedded NUL are refused here.
         if (v.empty() || v.find('\0') != std::string::npos) {
             e = "-o needs a folder";
             return false;
         }
         o.outputFolder = v;
         return true;
     }},
    {"output-name", 'O', true,
     [](VornGetOptions& o, const std::string& v, std::string& e) { return parseOutputName(v, o, e); }},
    {"limit", 0, true,
     [](VornGetOptions& o, const std::string& v, std::string& e) { return parseLimit(v, o, e); }},
    {"input-file", 'i', true,
     [](VornGetOptions& o, const std::string& v, std::string& e) {
         if (v.empty()) {
             e = "-i needs a file name, or - for standard input";
             return false;
         }
         // -i is refused a second time, while the other value options simply keep the last value
         // given, so "-c 4 -c 8" gives 8.
         if (!o.inputFile.empty()) {
             e = "-i may be given once";
             return false;
         }
         o.inputFile = v;
         return true;
     }},
    {"jobs", 'j', true,
     [](VornGetOptions& o, const std::string& v, std::string& e) { return parseJobs(v, o, e); }},
    {"max-running", 0, true,
     [](VornGetOptions& o, const std::string& v, std::string& e) {
         return parseJobs(v, o, e, "--max-running");
     }},
    {"global-limit", 0, true,
     [](VornGetOptions& o, const std::string& v, std::string& e) { return parseGlobalLimit(v, o, e); }},
    {"restart", 0, false,
     [](VornGetOptions& o, const std::string&, std::string&) {
         o.restart = true;
         return true;
     }},
    {"header", 'H', true,
     [](VornGetOptions& o, const std::string& v, std::string& e) { return parseHeader(v, o, e); }},
    {"user-agent", 'A', true,
     [](VornGetOptions& o, const std::string& v, std::string& e) {
         if (!requireText("--user-agent", v, e)) {
             return false;
         }
         o.userAgent = v;
         return true;
     }},
    {"referer", 'e', true,
     [](VornGetOptions& o, const std::string& v, std::string& e) {
         if (!requireText("--referer", v, e)) {
             return false;
         }
         o.referer = v;
         return true;
     }},
    {"user", 'u', true,
     [](VornGetOptions& o, const std::string& v, std::string& e) {
         // A value starting with ':' would have an empty user name.
         if (v.empty() || v.front() == ':' || v.find('\0') != std::string::npos || v.size() > LONGEST_VALUE) {
             e = "--user needs USER or USER:PASSWORD (got \"" + v + "\")";
             return false;
         }
         o.user = v;
         return true;
     }},
    {"post-data", 'd', true,
     [](VornGetOptions& o, const std::string& v, std::string&) {
         // Any value is taken, even an empty one, and it still counts as given when
         // checkCombination tests postData against postFile.
         o.postData = v;
         return true;
     }},
    {"post-file", 0, true,
     [](VornGetOptions& o, const std::string& v, std::string& e) {
         if (v.empty()) {
             e = "--post-file needs a file name";
             return false;
         }
         o.postFile = v;
         return true;
     }},
    {"insecure", 'k', false,
     [](VornGetOptions& o, const std::string&, std::string&) {
         o.insecure = true;
         return true;
     }},
    {"proxy", 'x', true,
     [](VornGetOptions& o, const std::string& v, std::string& e) {
         VornGetProxyChoice choice;
         // ParseUrl fills e on failure; the option name is put in front of its message.
         if (!VornGetProxy::ParseUrl(v, choice, e)) {
             e = "--proxy: " + e;
             return false;
         }
         o.proxy = choice;
         return true;
     }},
    {"no-proxy", 0, false,
     [](VornGetOptions& o, const std::string&, std::string&) {
         o.noProxy = true;
         return true;
     }},
    {"checksum", 0, true,
     [](VornGetOptions& o, const std::string& v, std::string& e) {
         VornGetChecksum checksum;
         // Parse's own message is passed on unchanged.
         if (!VornGetChecksum::Parse(v, checksum, e)) {
             return false;
         }
         o.checksum = checksum;
         return true;
     }},
    {"audio", 0, true,
     [](VornGetOptions& o, const std::string& v, std::string& e) {
         if (v.empty()) {
             e = "--audio needs the URL of the audio stream";
             return false;
         }
         o.audioUrl = v;
         return true;
     }},
    {"timeout", 0, true,
     [](VornGetOptions& o, const std::string& v, std::string& e) { return parseTimeout(v, o, e); }},
    {"retries", 0, true,
     [](VornGetOptions& o, const std::string& v, std::string& e) { return parseRetries(v, o, e); }},
    {"hls", 0, false,
     [](VornGetOptions& o, const std::string&, std::string&) {
         o.hls = true;
         return true;
     }},
    {"list", 0, false,
     [](VornGetOptions& o, const std::string&, std::string& e) {
         return setCommand(o, VornGetOptions::Command::LIST, e);
     }},
    {"resume", 0, true,
     [](VornGetOptions& o, const std::string& v, std::string& e) {
         // setCommand runs first, so a clash between commands is reported before a bad id, and &&
         // skips parsing the id after a clash.
         return setCommand(o, VornGetOptions::Command::RESUME, e) && parseStoredId("--resume", v, o, e);
     }},
    {"remove", 0, true,
     [](VornGetOptions& o, const std::string& v, std::string& e) {
         return setCommand(o, VornGetOptions::Command::REMOVE, e) && parseStoredId("--remove", v, o, e);
     }},
    {"allow-extension", 0, true,
     [](VornGetOptions& o, const std::string& v, std::string& e) {
         return setCommand(o, VornGetOptions::Command::ALLOW_EXTENSION, e) &&
                parseExtensionOrigin("--allow-extension", v, o, e);
     }},
    {"forget-extension", 0, true,
     [](VornGetOptions& o, const std::string& v, std::string& e) {
         return setCommand(o, VornGetOptions::Command::FORGET_EXTENSION, e) &&
                parseExtensionOrigin("--forget-extension", v, o, e);
     }},
};

// Linear search over the table by exact long name.
const OptionRule* FindLong(const std::string& name) {
    for (const OptionRule& rule : OPTIONS) {
        if (name == rule.longName) {
            return &rule;
        }
    }
    return nullptr;
}

const OptionRule* FindShort(char name) {
    for (const OptionRule& rule : OPTIONS) {
        // Rules with no short form are skipped, so a NUL byte in a cluster never matches them.
        if (rule.shortName != 0 && name == rule.shortName) {
            return &rule;
        }
    }
    return nullptr;
}

// "--name" or "--name=value".
bool parseLong(const std::vector<std::string>& arguments, size_t& i, VornGetOptions& options,
               std::string& error) {
    const std::string& argument = arguments[i];
    const size_t equals = argument.find('=');
    // Takes the text between "--" and the first '='. For example, "--limit=50" has '=' at 7, so
    // substr(2, 5) gives "limit". "--=x" gives an empty name and is reported as unknown.
    const std::string name = argument.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    const OptionRule* rule = FindLong(name);
    if (rule == nullptr) {
        error = "unknown option --" + name;
        return false;
    }
    std::string value;
    if (!rule->takesValue) {
        // A flag written with "=", such as "--quiet=1", is refused rather than having the value
        // ignored.
        if (equals != std::string::npos) {
            error = "option --" + name + " takes no value";
            return false;
        }
    } else if (equals != std::string::npos) {
        // Only the first '=' splits, so a value such as "--header=X: a=b" keeps its own '='.
        value = argument.substr(equals + 1);
    } else if (i + 1 < arguments.size()) {
        // The next argument is taken as the value even if it starts with '-', and i moves past it
        // so Parse does not read it again.
        value = arguments[++i];
    } else {
        error = "option --" + name + " needs a value";
        return false;
    }
    return rule->apply(options, value, error);
}

// "-q", "-qv", "-c 8", "-c8", "-qc8".
bool parseShort(const std::vector<std::string>& arguments, size_t& i, VornGetOptions& options,
                std::string& error) {
    const std::string argument = arguments[i];
    // Walks the letters of a cluster. In "-qc8", 'q' is applied as a flag, then 'c' takes the
    // rest, "8", as its value.
    for (size_t at = 1; at < argument.size(); ++at) {
        const OptionRule* rule = FindShort(argument[at]);
        if (rule == nullptr) {
            error = "unknown option -" + std::string(1, argument[at]);
            return false;
        }
        if (!rule->takesValue) {
            if (!rule->apply(options, std::string(), error)) {
                return false;
            }
            continue;
        }
        std::string value;
        // Any letters after a value-taking option are its value, not further options.
        if (at + 1 < argument.size()) {
            value = argument.substr(at + 1);
        } else if (i + 1 < arguments.size()) {
            value = arguments[++i];
        } else {
            error = "option -" + std::string(1, argument[at]) + " needs a value";
            return false;
        }
        // A value-taking option ends the cluster, since it consumed either the rest of the
        // argument or the next argument.
        return rule->apply(options, value, error);
    }
    return true;
}

bool checkCombination(const VornGetOptions& options, std::string& error) {
    using Command = VornGetOptions::Command;
    // --help and --version skip every combination check, whatever else was given.
    if (options.command == Command::HELP || options.command == Command::VERSION) {
        return true;
    }
    // URLs come from the positional arguments or from -i; either one is enough.
    const bool urls = !options.urls.empty() || !options.inputFile.empty();
    // Every other command works on stored state or on an extension origin, so it refuses URLs and
    // --audio. For --resume it also refuses --restart.
    if (options.command != Command::DOWNLOAD) {
        if (urls || !options.audioUrl.empty()) {
            error = isExtensionCommand(options.command)
                        ? "--allow-extension and --forget-extension take no URL"
                        : "--list, --resume and --remove take no URL";
            return false;
        }
        if (options.command == Command::RESUME && options.restart) {
            error = "--restart starts a URL afresh; it cannot be used with --resume";
            return false;
        }
        return true;
    }
    if (!urls) {
        error = "no URL given";
        return false;
    }
    if (options.postData && options.postFile) {
        error = "--post-data and --post-file cannot be used together";
        return false;
    }
    // --audio pairs with exactly one positional URL, and -i is refused alongside it, even with a
    // single URL on the command line.
    if (!options.audioUrl.empty() && (options.urls.size() != 1 || !options.inputFile.empty())) {
        error = "--audio goes with exactly one video URL";
        return false;
    }
    if (!options.audioUrl.empty() && options.hls) {
        error = "--hls and --audio cannot be used together";
        return false;
    }
    if (options.proxy && options.noProxy) {
        error = "--proxy and --no-proxy cannot be used together";
        return false;
    }
    if (options.json && options.quiet) {
        error = "--json and -q cannot be used together";
        return false;
    }
    return true;
}

} // namespace

bool VornGetOptions::Parse(const std::vector<std::string>& arguments, VornGetOptions& options,
                           std::string& error) {
    // After "--", every remaining argument is a URL, even one that starts with '-'.
    bool optionsEnded = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        bool ok = true;
        // An argument shorter than two characters, such as "-", is treated as a URL rather than an
        // option.
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            options.urls.push_back(argument);
        } else if (argument == "--") {
            optionsEnded = true;
        } else if (argument.starts_with("--")) {
            ok = parseLong(arguments, i, options, error);
        } else {
            ok = parseShort(arguments, i, options, error);
        }
        if (!ok) {
            return false;
        }
    }
    // The cross-option rules run after all arguments are read, so they hold whatever order the
    // options came in.
    return checkCombination(options, error);
}

#include "app/brellin-get/VornGetOutput.h"

#include "app/brellin-get/VornGetJsonOutput.h"
#include "app/brellin-get/VornGetLineOutput.h"
#include "app/brellin-get/VornGetOptions.h"
#include "app/brellin-get/VornGetTerminalOutput.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>

void VornGetOutput::Note(const std::string& text) {
    std::cout << std::flush;
    std::cerr << "brellin-get: " << Printable(text) << std::endl;
}

void VornGetOutput::LogLine(const VornGetView& view, const std::string& line) {
    std::cout << std::flush;
    std::cerr << "[" << view.id << "] " << Printable(line) << std::endl;
}

std::unique_ptr<VornGetOutput> VornGetOutput::Make(const VornGetOptions& options) {
    if (options.json) {
        return std::make_unique<VornGetJsonOutput>();
    }
    if (options.quiet) {
        return std::make_unique<VornGetLineOutput>(true);
    }
    const char* term = std::getenv("TERM");
    if (isatty(STDOUT_FILENO) != 0 && (term == nullptr || std::strcmp(term, "dumb") != 0)) {
        return std::make_unique<VornGetTerminalOutput>();
    }
    return std::make_unique<VornGetLineOutput>(false);
}

std::string VornGetOutput::Printable(const std::string& text) {
    std::string shown = text;
    for (char& c : shown) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            c = '?';
        }
    }
    return shown;
}

std::string VornGetOutput::FailureLines(const VornGetView& view, const VornGetOutcome& outcome) {
    std::string text = "brellin-get: " + (view.url.empty() ? std::string() : Printable(view.url) + ": ") +
                       Printable(outcome.message) + "\n";
    if (!outcome.reason.empty()) {
        text += "brellin-get:   " + Printable(outcome.reason) + "\n";
    }
    return text;
}

std::string VornGetOutput::RetryLine(const VornGetRetry& retry) {
    // Without a limit the connection waits (for a free descriptor) rather than counting a failure.
    const std::string what =
        retry.limit > 0 ? "retry " + std::to_string(retry.attempt) + " of " + std::to_string(retry.limit)
                        : std::string("waiting");
    return "brellin-get: " + what + " (connection " + std::to_string(retry.connection) +
           "): " + Printable(retry.text) + "\n";
}

int64_t VornGetOutput::Now() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

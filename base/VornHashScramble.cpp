/*
 * Packs a password into a 127-byte block, XORs it with a repeating key and passes it to
 * vornBase64Encode; vornUnscramble reverses the steps.
 */
#include "base/VornHashScramble.h"

#include "base/VornText.h"

#include <random>

namespace {

const char KEY[] = "5d2e9a41-7c3b-4f18-a6e0-93b1c8d47f25";
constexpr size_t KEY_LENGTH = sizeof KEY - 1;
constexpr size_t BLOCK_LENGTH = 127;
constexpr size_t MAX_PASSWORD = VORN_SCRAMBLE_MAX_PASSWORD;

void applyKey(std::string& block) {
    for (size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<char>(block[i] ^ KEY[i % KEY_LENGTH]);
    }
}

// Each thread seeds its own generator once, so filler bytes differ from call to call.
char fillerByte() {
    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<int> printable('!', '~');
    return static_cast<char>(printable(generator));
}

} // namespace

std::string vornScramble(const std::string& password) {
    if (password.empty() || password.size() > MAX_PASSWORD) {
        return std::string();
    }
    std::string block;
    block.reserve(BLOCK_LENGTH);
    // The lead byte is the length plus 32: "abc" gives 35, followed by its 3 bytes and 123 filler
    // bytes.
    block += static_cast<char>(password.size() + 32);
    block += password;
    while (block.size() < BLOCK_LENGTH) {
        block += fillerByte();
    }
    applyKey(block);
    return vornBase64Encode(block);
}

std::string vornUnscramble(const std::string& text) {
    if (text.empty()) {
        return std::string();
    }
    std::string block = vornBase64Decode(text);
    if (block.empty()) {
        return std::string();
    }
    applyKey(block);
    const auto lead = static_cast<unsigned char>(block[0]);
    // A lead byte of 32 or less cannot come from vornScramble, which rejects empty passwords;
    // substr also clamps a length beyond the block.
    if (lead <= 32) {
        return std::string();
    }
    return block.substr(1, lead - 32);
}

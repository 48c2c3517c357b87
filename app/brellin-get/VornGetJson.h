#pragma once

#include <cstdint>
#include <string>

// One JSON object built field by field, in the order the fields are added.
class VornGetJson {
public:
    VornGetJson& Add(const char* key, const std::string& value);
    VornGetJson& Add(const char* key, const char* value);
    VornGetJson& Add(const char* key, int64_t value);
    VornGetJson& Add(const char* key, int value) { return Add(key, static_cast<int64_t>(value)); }
    // One decimal; a negative value is written as null (a figure not known yet).
    VornGetJson& AddFraction(const char* key, double value);
    VornGetJson& AddNull(const char* key);
    // "{...}" on one line.
    std::string Text() const;

    // A JSON string of UTF-8 text: quotes, backslashes and control characters escaped, and bytes that are
    // not UTF-8 replaced by U+FFFD, so that any parser accepts the line.
    static std::string Quote(const std::string& text);

private:
    void Key(const char* key);

    std::string m_fields;
};

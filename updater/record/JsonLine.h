#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One JSON object on one line, built field by field in the order given.
// Texts are escaped; bytes that are not valid UTF-8 (a file name on Linux
// need not be) become U+FFFD, so every line is valid JSON.
class JsonLine final
{
public:
    // A line starts with its type; an object inside another has none.
    explicit JsonLine (const char* type);
    JsonLine();

    JsonLine& text (const char* key, const std::string& value);
    JsonLine& number (const char* key, int64_t value);
    JsonLine& real (const char* key, double value);
    JsonLine& flag (const char* key, bool value);
    JsonLine& null (const char* key);
    // A number, or null where it is not known (a negative value).
    JsonLine& numberOrNull (const char* key, int value);
    JsonLine& array (const char* key, const std::vector<JsonLine>& values);
    JsonLine& object (const char* key, const JsonLine& value);

    // The object with its closing brace, without a line end.
    std::string str() const;

    static std::string quote (const std::string& value);

private:
    void key (const char* name);

    std::string body;
};

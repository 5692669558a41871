// What counts as text in a JSON line, for its writer and its reader alike.
#pragma once

#include <cstddef>
#include <string>

namespace kvxjson
{

// The length of the valid UTF-8 sequence at text[i] (i < text.size()); 0 when
// there is none: a stray byte, a sequence cut short, an overlong form, a
// surrogate or a value beyond Unicode.
size_t utf8SequenceLength (const std::string& text, size_t i);

} // namespace kvxjson

// Follows the XML text of a request as it is read, block by block, and counts the attributes of
// each start tag, so that a tag with more than the bound is refused before the runtime parses it
// (its cost grows with the square of that number).
#pragma once

#include <cstddef>
#include <cstdint>

class MarkupScanner {
public:
    // False once the start tag being read has more attributes than the bound.
    bool Scan(const char* data, size_t length, uint32_t attributeBound);
    // The next request is scanned from its start.
    void Restart();

private:
    // Where the text stands: in text, just after '<', in a start tag, in a quoted attribute
    // value, or in other markup (end tags, comments, declarations) up to its '>'.
    enum class Markup { Text, TagOpen, StartTag, Quoted, Other };

    Markup markup = Markup::Text;
    char quote = 0;
    bool nameMayStart = false;  // after a blank or a quoted value in a start tag
    uint32_t attributes = 0;    // of the start tag being read
};

// A blank of XML and of the HTTP head.
inline bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

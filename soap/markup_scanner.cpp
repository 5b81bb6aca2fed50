#include "soap/markup_scanner.h"

bool MarkupScanner::Scan(const char* data, size_t length, uint32_t attributeBound)
{
    for (size_t i = 0; i < length; ++i) {
        const char c = data[i];
        switch (markup) {
        case Markup::Text:
            if (c == '<')
                markup = Markup::TagOpen;
            break;
        case Markup::TagOpen:
            markup = c == '/' || c == '!' || c == '?' ? Markup::Other : Markup::StartTag;
            attributes = 0;
            nameMayStart = false;
            break;
        case Markup::StartTag:
            // Each name after the element's own is an attribute, with a value or without one.
            if (IsBlank(c)) {
                nameMayStart = true;
                break;
            }
            if (c == '"' || c == '\'') {
                quote = c;
                markup = Markup::Quoted;
            } else if (c == '>') {
                markup = Markup::Text;
            } else if (nameMayStart && c != '=' && c != '/' && ++attributes > attributeBound) {
                return false;
            }
            nameMayStart = false;
            break;
        case Markup::Quoted:
            if (c == quote) {
                markup = Markup::StartTag;
                nameMayStart = true;
            }
            break;
        case Markup::Other:
            if (c == '>')
                markup = Markup::Text;
            break;
        }
    }
    return true;
}

void MarkupScanner::Restart()
{
    markup = Markup::Text;
    nameMayStart = false;
}

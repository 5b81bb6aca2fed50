#include "soap/string_element_writer.h"

#include <stdsoap2.h>

#include <cstdio>
#include <cstring>

int WriteElementText(struct soap* soap, const char* text)
{
    const char* pending = text;
    for (const char* at = text; *at != '\0'; ++at) {
        const auto byte = static_cast<unsigned char>(*at);
        char reference[12];
        const char* replacement = nullptr;
        switch (byte) {
        case '&':
            replacement = "&amp;";
            break;
        case '<':
            replacement = "&lt;";
            break;
        case '>':
            replacement = "&gt;";
            break;
        case '\t':
        case '\n':
            break;
        default:
            // Other control characters and DEL as the runtime writes them, the rest by value.
            if (byte < 0x20 || byte == 0x7F)
                std::snprintf(reference, sizeof reference, "&#x%X;", byte);
            else if (byte >= 0x80)
                std::snprintf(reference, sizeof reference, "&#%u;", byte);
            else
                break;
            replacement = reference;
            break;
        }
        if (replacement == nullptr)
            continue;
        if (soap_send_raw(soap, pending, static_cast<size_t>(at - pending)) != SOAP_OK ||
            soap_send(soap, replacement) != SOAP_OK)
            return soap->error;
        pending = at + 1;
    }
    return soap_send(soap, pending);
}

int WriteStringElement(struct soap* soap, const char* tag, int id, char* const* text, const char* type, int typeNumber)
{
    id = soap_element_id(soap, tag, id, *text, nullptr, 0, type, typeNumber, nullptr);
    if (id < 0)
        return soap->error;
    if (**text == '\0') {
        if ((soap->mode & SOAP_C_NILSTRING) != 0)
            return soap_element_null(soap, tag, id, type);
        return soap_element_empty(soap, tag, id, type);
    }
    if (soap_element_begin_out(soap, tag, id, type) != SOAP_OK || WriteElementText(soap, *text) != SOAP_OK ||
        soap_element_end_out(soap, tag) != SOAP_OK)
        return soap->error;
    return SOAP_OK;
}

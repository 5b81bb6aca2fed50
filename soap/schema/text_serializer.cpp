// The serializers of xsd__string, the texts of the service and of its faults. The reader is the
// runtime's: each character is stored as one byte. The writer takes each byte as one character in
// turn and writes a byte at or above 0x80 as a numeric character reference of the same value
// ("&#233;"), so that it reads as that Latin-1 character on the other side; the runtime would
// write it as UTF-8.
#include "soap/soapH.h"

#include <cstdio>

namespace {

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

}  // namespace

void soap_default_xsd__string(struct soap*, char** text)
{
    *text = nullptr;
}

void soap_serialize_xsd__string(struct soap* soap, char* const* text)
{
    (void)soap_reference(soap, *text, SOAP_TYPE_xsd__string);
}

// As the runtime's element writer: an empty element for an empty text, nothing for a null one.
int soap_out_xsd__string(struct soap* soap, const char* tag, int id, char* const* text, const char* type)
{
    id = soap_element_id(soap, tag, id, *text, nullptr, 0, type, SOAP_TYPE_xsd__string, nullptr);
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

char** soap_in_xsd__string(struct soap* soap, const char* tag, char** text, const char* type)
{
    return soap_instring(soap, tag, text, type, SOAP_TYPE_xsd__string, 1, 0, -1, nullptr);
}

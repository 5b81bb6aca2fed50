// The serializers of xsd__ulong: the runtime's for unsigned int, except that an empty element
// reads as 0 (the runtime refuses it).
#include "soap/soapH.h"

void soap_default_xsd__ulong(struct soap*, unsigned int* value)
{
    *value = 0;
}

int soap_out_xsd__ulong(struct soap* soap, const char* tag, int id, const unsigned int* value, const char* type)
{
    return soap_outunsignedInt(soap, tag, id, value, type, SOAP_TYPE_xsd__ulong);
}

unsigned int* soap_in_xsd__ulong(struct soap* soap, const char* tag, unsigned int* value, const char* type)
{
    unsigned int* read = soap_inunsignedInt(soap, tag, value, type, SOAP_TYPE_xsd__ulong);
    // The runtime has consumed the element, end tag included, before it reports the empty text.
    if (read == nullptr && soap->error == SOAP_EMPTY && value != nullptr) {
        soap->error = SOAP_OK;
        *value = 0;
        return value;
    }
    return read;
}

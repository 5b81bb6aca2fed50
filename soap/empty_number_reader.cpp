#include "soap/empty_number_reader.h"

#include "soap/soapH.h"

unsigned int* ReadUnsignedEmptyAsZero(struct soap* soap, const char* tag, unsigned int* value, const char* type,
                                      int typeId)
{
    unsigned int* read = soap_inunsignedInt(soap, tag, value, type, typeId);
    // The runtime has consumed the element, end tag included, before it reports the empty text.
    if (read == nullptr && soap->error == SOAP_EMPTY && value != nullptr) {
        soap->error = SOAP_OK;
        *value = 0;
        return value;
    }
    return read;
}

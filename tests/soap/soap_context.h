// An owned gSOAP context for the tests: its data, socket and TLS objects go when it goes.
#pragma once

#include <stdsoap2.h>

#include <memory>

struct SoapContextEnd {
    void operator()(struct soap* soap) const
    {
        soap_destroy(soap);
        soap_end(soap);
        soap_free(soap);
    }
};

using SoapContext = std::unique_ptr<struct soap, SoapContextEnd>;

inline SoapContext newSoapContext(soap_mode mode = SOAP_IO_DEFAULT)
{
    return SoapContext(soap_new1(mode));
}

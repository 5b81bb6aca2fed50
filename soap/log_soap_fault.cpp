#include "soap/log_soap_fault.h"

#include "foundation/server_log.h"
#include "soap/soapH.h"

namespace {

const char* TextOr(const char* const* text, const char* missing)
{
    return text != nullptr && *text != nullptr ? *text : missing;
}

}  // namespace

void LogSoapFault(struct soap* soap, const char* what, const char* who)
{
    const char** code = soap_faultcode(soap);
    if (code == nullptr || *code == nullptr || **code == '\0')
        soap_set_fault(soap);
    WriteLog(kSoapLogTag, 1, "%s for %s: Fault: \"%s\" Detail: \"%s\"", what, who,
             TextOr(soap_faultstring(soap), "[no reason]"), TextOr(soap_faultdetail(soap), "[no detail]"));
}

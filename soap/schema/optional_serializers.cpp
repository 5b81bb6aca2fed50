// The serializers of the blob and of the two arrays as members: those soapcpp2 generates for their
// structures, except that a member whose pointer is null is left out, as a null pointer member is;
// the generated writer would write it as an empty element. A set pointer with no items still
// gives the empty element.
#include "soap/soapH.h"

namespace {

template <typename Value>
using ElementWriter = int (*)(struct soap*, const char*, int, const Value*, const char*);

template <typename Value>
int WriteUnlessAbsent(struct soap* soap, const char* tag, int id, const Value* value, const char* type,
                      ElementWriter<Value> write)
{
    if (value->__ptr == nullptr)
        return soap_element_null(soap, tag, id, type);
    return write(soap, tag, id, value, type);
}

}  // namespace

void soap_default_ns__OptionalBase64Binary(struct soap* soap, struct xsd__base64Binary* blob)
{
    soap_default_xsd__base64Binary(soap, blob);
}

void soap_serialize_ns__OptionalBase64Binary(struct soap* soap, const struct xsd__base64Binary* blob)
{
    soap_serialize_xsd__base64Binary(soap, blob);
}

int soap_out_ns__OptionalBase64Binary(struct soap* soap, const char* tag, int id, const struct xsd__base64Binary* blob,
                                      const char* type)
{
    return WriteUnlessAbsent(soap, tag, id, blob, type, soap_out_xsd__base64Binary);
}

// The reader checks an xsi:type against the structure's own XML type.
struct xsd__base64Binary* soap_in_ns__OptionalBase64Binary(struct soap* soap, const char* tag,
                                                           struct xsd__base64Binary* blob, const char*)
{
    return soap_in_xsd__base64Binary(soap, tag, blob, "xsd:base64Binary");
}

void soap_default_ns__OptionalOxaImvMessageTypeArray(struct soap* soap, struct ns__OxaImvMessageTypeArray* types)
{
    soap_default_ns__OxaImvMessageTypeArray(soap, types);
}

void soap_serialize_ns__OptionalOxaImvMessageTypeArray(struct soap* soap,
                                                       const struct ns__OxaImvMessageTypeArray* types)
{
    soap_serialize_ns__OxaImvMessageTypeArray(soap, types);
}

int soap_out_ns__OptionalOxaImvMessageTypeArray(struct soap* soap, const char* tag, int id,
                                                const struct ns__OxaImvMessageTypeArray* types, const char* type)
{
    return WriteUnlessAbsent(soap, tag, id, types, type, soap_out_ns__OxaImvMessageTypeArray);
}

struct ns__OxaImvMessageTypeArray* soap_in_ns__OptionalOxaImvMessageTypeArray(struct soap* soap, const char* tag,
                                                                              struct ns__OxaImvMessageTypeArray* types,
                                                                              const char*)
{
    return soap_in_ns__OxaImvMessageTypeArray(soap, tag, types, "ns:OxaImvMessageTypeArray");
}

void soap_default_ns__OptionalOxaImvInfoArray(struct soap* soap, struct ns__OxaImvInfoArray* infos)
{
    soap_default_ns__OxaImvInfoArray(soap, infos);
}

void soap_serialize_ns__OptionalOxaImvInfoArray(struct soap* soap, const struct ns__OxaImvInfoArray* infos)
{
    soap_serialize_ns__OxaImvInfoArray(soap, infos);
}

int soap_out_ns__OptionalOxaImvInfoArray(struct soap* soap, const char* tag, int id,
                                         const struct ns__OxaImvInfoArray* infos, const char* type)
{
    return WriteUnlessAbsent(soap, tag, id, infos, type, soap_out_ns__OxaImvInfoArray);
}

struct ns__OxaImvInfoArray* soap_in_ns__OptionalOxaImvInfoArray(struct soap* soap, const char* tag,
                                                                struct ns__OxaImvInfoArray* infos, const char*)
{
    return soap_in_ns__OxaImvInfoArray(soap, tag, infos, "ns:OxaImvInfoArray");
}

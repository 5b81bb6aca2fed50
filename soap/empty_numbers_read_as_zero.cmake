# Run with -DSCHEMA_CODE=<soapC.cpp> after soapcpp2: the reader of xsd__ulong goes through
# ReadUnsignedEmptyAsZero, so that an empty element reads as 0 (gSOAP 2.8 refuses it).
file(READ ${SCHEMA_CODE} code)
set(reader_call "a = soap_inunsignedInt(soap, tag, a, type, SOAP_TYPE_xsd__ulong);")
string(FIND "${code}" "${reader_call}" at)
if(at EQUAL -1)
  file(REMOVE ${SCHEMA_CODE})
  message(FATAL_ERROR "expected the reader of xsd__ulong in ${SCHEMA_CODE}")
endif()
string(REPLACE "${reader_call}" "a = ReadUnsignedEmptyAsZero(soap, tag, a, type, SOAP_TYPE_xsd__ulong);" code "${code}")
string(REPLACE "#include \"soapH.h\"" "#include \"soapH.h\"\n#include \"soap/empty_number_reader.h\"" code "${code}")
file(WRITE ${SCHEMA_CODE} "${code}")

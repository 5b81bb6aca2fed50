# Run with -DSCHEMA_CODE=<soapC.cpp> after soapcpp2: the reader of xsd__ulong goes through
# ReadUnsignedEmptyAsZero, so that an empty element reads as 0 (gSOAP 2.8 refuses it).
include(${CMAKE_CURRENT_LIST_DIR}/schema_code_patch.cmake)
file(READ ${SCHEMA_CODE} code)
replace_in_schema_code(code "a = soap_inunsignedInt(soap, tag, a, type, SOAP_TYPE_xsd__ulong);"
                       "a = ReadUnsignedEmptyAsZero(soap, tag, a, type, SOAP_TYPE_xsd__ulong);"
                       "the reader of xsd__ulong")
include_in_schema_code(code "soap/empty_number_reader.h")
file(WRITE ${SCHEMA_CODE} "${code}")

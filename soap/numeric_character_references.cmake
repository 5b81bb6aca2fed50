# Run with -DSCHEMA_CODE=<soapC.cpp> after soapcpp2: the writers of xsd__string and of the plain
# strings of faults go through WriteStringElement, which writes bytes at or above 0x80 as numeric
# character references (gSOAP 2.8 writes them as UTF-8).
include(${CMAKE_CURRENT_LIST_DIR}/schema_code_patch.cmake)
file(READ ${SCHEMA_CODE} code)
foreach(type xsd__string string)
  replace_in_schema_code(code "return soap_outstring(soap, tag, id, a, type, SOAP_TYPE_${type});"
                         "return WriteStringElement(soap, tag, id, a, type, SOAP_TYPE_${type});"
                         "the writer of ${type}")
endforeach()
include_in_schema_code(code "soap/string_element_writer.h")
file(WRITE ${SCHEMA_CODE} "${code}")

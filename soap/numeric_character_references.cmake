# Run with -DSCHEMA_CODE=<soapC.cpp> after soapcpp2: the writers of xsd__string and of the plain
# strings of faults go through WriteStringElement, which writes bytes at or above 0x80 as numeric
# character references (gSOAP 2.8 writes them as UTF-8).
file(READ ${SCHEMA_CODE} code)
foreach(type xsd__string string)
  set(writer_call "return soap_outstring(soap, tag, id, a, type, SOAP_TYPE_${type});")
  string(FIND "${code}" "${writer_call}" at)
  if(at EQUAL -1)
    file(REMOVE ${SCHEMA_CODE})
    message(FATAL_ERROR "expected the writer of ${type} in ${SCHEMA_CODE}")
  endif()
  string(REPLACE "${writer_call}" "return WriteStringElement(soap, tag, id, a, type, SOAP_TYPE_${type});" code "${code}")
endforeach()
string(REPLACE "#include \"soapH.h\"" "#include \"soapH.h\"\n#include \"soap/string_element_writer.h\"" code "${code}")
file(WRITE ${SCHEMA_CODE} "${code}")

# Run with -DSCHEMA_CODE=<soapC.cpp> after soapcpp2: the writers of the blob and of the two arrays
# leave an element out when its pointer is null (gSOAP 2.8 would write it empty). A null pointer
# is then the absent member, a zero-length block with a pointer the empty element.
file(READ ${SCHEMA_CODE} code)
set(writer_call "soap_element_id(soap, tag, id, a, a->__ptr, a->__size, type, SOAP_TYPE_")
set(absent_call "soap_element_id(soap, tag, id, a->__ptr ? a : NULL, a->__ptr, a->__size, type, SOAP_TYPE_")
string(REGEX MATCHALL "soap_element_id\\(soap, tag, id, a, a->__ptr, a->__size, type, SOAP_TYPE_" found "${code}")
list(LENGTH found writers)
if(NOT writers EQUAL 3)
  file(REMOVE ${SCHEMA_CODE})
  message(FATAL_ERROR "expected the writers of 3 pointer-and-size types in ${SCHEMA_CODE}, found ${writers}")
endif()
string(REPLACE "${writer_call}" "${absent_call}" code "${code}")
file(WRITE ${SCHEMA_CODE} "${code}")

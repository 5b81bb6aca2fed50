# Helpers of the scripts that patch soapC.cpp after soapcpp2. Each stops the build, removing the
# file, when what it patches is not there: the generated code has changed and the patch must too.

# Replaces every occurrence of find in the variable named code_var.
function(replace_in_schema_code code_var find replacement what)
  string(FIND "${${code_var}}" "${find}" at)
  if(at EQUAL -1)
    file(REMOVE ${SCHEMA_CODE})
    message(FATAL_ERROR "expected ${what} in ${SCHEMA_CODE}")
  endif()
  string(REPLACE "${find}" "${replacement}" patched "${${code_var}}")
  set(${code_var} "${patched}" PARENT_SCOPE)
endfunction()

# Includes the header of what the patched code calls, after the schema's own header.
function(include_in_schema_code code_var header)
  replace_in_schema_code(${code_var} "#include \"soapH.h\"" "#include \"soapH.h\"\n#include \"${header}\""
                         "the include of soapH.h")
  set(${code_var} "${${code_var}}" PARENT_SCOPE)
endfunction()

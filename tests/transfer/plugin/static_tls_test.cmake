# The module's thread-local variables lie in the static TLS block, so that a thread allocates none of them when it
# first touches one. Run with -DREADELF=... -DMODULE=...
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${READELF} --wide --program-headers --dynamic ${MODULE}
                OUTPUT_VARIABLE described COMMAND_ERROR_IS_FATAL ANY)
if(NOT described MATCHES "\n *TLS ")
    message(SEND_ERROR "the module has no thread-local variable, so this test shows nothing")
elseif(NOT described MATCHES "\\(FLAGS\\)[^\n]*STATIC_TLS")
    message(SEND_ERROR "the module's thread-local variables are allocated as threads first use them")
endif()

# The module exports its entry points, _msize and two classes, and nothing else. Run with -DNM=... -DMODULE=...
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${NM} --dynamic --defined-only --demangle --just-symbols ${MODULE}
                OUTPUT_VARIABLE exported OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" ";" exported "${exported}")

set(functions DllCanUnloadNow DllGetClassObject DllRegisterServer DllUnregisterServer _msize)
foreach(name IN LISTS functions ITEMS "zrp2p::ref_counted::inc_ref()" "zrp2p::structured_data::create_structured_data()")
    if(NOT name IN_LIST exported)
        message(SEND_ERROR "not exported: ${name}")
    endif()
endforeach()

list(REMOVE_ITEM exported ${functions})
list(FILTER exported EXCLUDE REGEX "^([A-Za-z ]+ (for|to) )?zrp2p::(ref_counted|structured_data)(::|$)")
if(exported)
    message(SEND_ERROR "exported besides: ${exported}")
endif()

# What `./run build` builds: the programs and shared objects, without the tests.
add_custom_target(products)

# vantrel_shared_object(NAME SOURCES...) builds NAME.so, with no "lib" in front.
function(vantrel_shared_object name)
    add_library(${name} SHARED ${ARGN})
    set_target_properties(${name} PROPERTIES PREFIX "")
    target_link_libraries(${name} PRIVATE vantrel_api)
endfunction()

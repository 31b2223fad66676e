# Compiles IDL files with widl.

find_program(WIDL ${MINGW_TRIPLE}-widl REQUIRED)
find_program(PYTHON python3 REQUIRED)
file(GLOB wine_libraries /usr/lib/*/wine/x86_64-windows)
find_path(WINE_IDL_FOLDER oaidl.idl PATHS /usr/include/wine/wine/windows /usr/include/wine/windows REQUIRED)
find_path(WINE_TLB_FOLDER stdole2.tlb PATHS ${wine_libraries} REQUIRED)
set(WIDL_COMMAND ${WIDL} -I ${WINE_IDL_FOLDER} -I ${PROJECT_SOURCE_DIR}/src
    -L ${WINE_TLB_FOLDER} -L ${QUILLBOX_GENERATED})

# quillbox_type_library(idl output [INTERFACES_FROM library] [files it imports...])
# With INTERFACES_FROM, the classes of the library take their interfaces from that type library
# by import instead of from the local copies that widl writes of them.
function(quillbox_type_library idl output)
    cmake_parse_arguments(PARSE_ARGV 2 arg "" "INTERFACES_FROM" "")
    set(encode ${PROJECT_SOURCE_DIR}/cmake/encode_idl.py)
    set(compiled ${output})
    set(rewrite)
    if(arg_INTERFACES_FROM)
        set(compiled ${output}.widl)
        set(script ${PROJECT_SOURCE_DIR}/cmake/import_interfaces.py)
        set(rewrite COMMAND ${PYTHON} ${script} ${compiled} ${arg_INTERFACES_FROM} ${output})
        list(APPEND arg_UNPARSED_ARGUMENTS ${script} ${arg_INTERFACES_FROM})
    endif()
    add_custom_command(OUTPUT ${output}
        COMMAND ${PYTHON} ${encode} ${idl} ${output}.idl
        COMMAND ${WIDL_COMMAND} -t -o ${compiled} ${output}.idl
        ${rewrite}
        DEPENDS ${idl} ${encode} ${arg_UNPARSED_ARGUMENTS}
        VERBATIM)
endfunction()

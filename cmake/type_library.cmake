# Compiles IDL files with widl.

find_program(WIDL ${MINGW_TRIPLE}-widl REQUIRED)
find_program(PYTHON python3 REQUIRED)
file(GLOB wine_libraries /usr/lib/*/wine/x86_64-windows)
find_path(WINE_IDL_FOLDER oaidl.idl PATHS /usr/include/wine/wine/windows /usr/include/wine/windows REQUIRED)
find_path(WINE_TLB_FOLDER stdole2.tlb PATHS ${wine_libraries} REQUIRED)
set(WIDL_COMMAND ${WIDL} -I ${WINE_IDL_FOLDER} -I ${PROJECT_SOURCE_DIR}/src
    -L ${WINE_TLB_FOLDER} -L ${QUILLBOX_GENERATED})

# quillbox_type_library(idl output [files it imports...])
function(quillbox_type_library idl output)
    set(encode ${PROJECT_SOURCE_DIR}/cmake/encode_idl.py)
    add_custom_command(OUTPUT ${output}
        COMMAND ${PYTHON} ${encode} ${idl} ${output}.idl
        COMMAND ${WIDL_COMMAND} -t -o ${output} ${output}.idl
        DEPENDS ${idl} ${encode} ${ARGN}
        VERBATIM)
endfunction()

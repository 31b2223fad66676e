# Compiler settings, and the few kinds of target that the project is made of.

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
set(CMAKE_RC_FLAGS "--codepage=65001")

set(QUILLBOX_DIST ${PROJECT_BINARY_DIR}/dist)
set(QUILLBOX_GENERATED ${PROJECT_BINARY_DIR}/generated)
configure_file(${PROJECT_SOURCE_DIR}/resources/version.h.in ${QUILLBOX_GENERATED}/version.h)

add_compile_definitions(UNICODE _UNICODE NOMINMAX _WIN32_WINNT=0x0601)
set(warnings -Wall -Wextra -Werror -Wno-missing-field-initializers)
# GCC 12 reports these inside std::wstring for correct code (its bug 105329).
list(APPEND warnings -Wno-array-bounds -Wno-restrict -Wno-stringop-overflow -Wno-stringop-overread)
# Windows' shell and HTML headers are so large that GCC stops tracking columns, which
# -Wmisleading-indentation needs, unless it is told to go on.
list(APPEND warnings -flarge-source-files)
add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:-O2;${warnings}>")
include_directories(${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/resources)
include_directories(SYSTEM ${QUILLBOX_GENERATED})
# No time stamp in the PE header, so that a build of the same sources gives the same bytes.
add_link_options(-static -s -Wl,--no-insert-timestamp)
if(QUILLBOX_ARCH STREQUAL "x86")
    # Windows keeps the stack aligned to four bytes only, and .def files name exports undecorated.
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-mincoming-stack-boundary=2>)
    add_link_options(-Wl,--enable-stdcall-fixup -Wl,--kill-at)
endif()

# The threads library that the runtime needs takes a TLS slot at its first use and keeps it, and a
# process has 1,088: a DLL that Explorer loads, uses and frees all day would use them up. It is
# linked from a copy in which the slot's variable is visible, so that each DLL gives the slot back
# as it is unloaded (src/platform/module_unload.cpp).
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libpthread.a
    OUTPUT_VARIABLE threads_library OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
if(QUILLBOX_ARCH STREQUAL "x86")
    set(threads_slot __pthread_tls)
else()
    set(threads_slot _pthread_tls)
endif()
set(threads_folder ${PROJECT_BINARY_DIR}/threads)
file(MAKE_DIRECTORY ${threads_folder})
execute_process(COMMAND ${CMAKE_OBJCOPY} --globalize-symbol=${threads_slot}
    ${threads_library} ${threads_folder}/libpthread.a COMMAND_ERROR_IS_FATAL ANY)
add_link_options(-L${threads_folder})

# Everything that is copied to Windows.
add_custom_target(dist ALL)

# Compiles `header` once, for other targets to reuse.
function(quillbox_precompiled_header name header)
    file(CONFIGURE OUTPUT ${QUILLBOX_GENERATED}/${name}.cpp CONTENT "")
    add_library(${name} OBJECT ${QUILLBOX_GENERATED}/${name}.cpp)
    target_precompile_headers(${name} PRIVATE ${header})
endfunction()
quillbox_precompiled_header(precompiled ${CMAKE_CURRENT_LIST_DIR}/precompiled.h)

# quillbox_library(name [libraries...]): every .cpp of the current folder as a static library.
function(quillbox_library name)
    file(GLOB sources CONFIGURE_DEPENDS *.cpp)
    add_library(${name} STATIC ${sources})
    target_link_libraries(${name} PUBLIC ${ARGN})
    target_precompile_headers(${name} REUSE_FROM precompiled)
endfunction()

# quillbox_dll(target file_name folder sources...): a DLL with exactly that name in that folder.
function(quillbox_dll target file_name folder)
    add_library(${target} MODULE ${ARGN} ${PROJECT_SOURCE_DIR}/src/platform/module_unload.cpp)
    if(QUILLBOX_ARCH STREQUAL "x86")
        target_link_options(${target} PRIVATE -Wl,-e,_ModuleEntry@12)
    else()
        target_link_options(${target} PRIVATE -Wl,-e,ModuleEntry)
    endif()
    cmake_path(GET file_name STEM LAST_ONLY stem)
    cmake_path(GET file_name EXTENSION LAST_ONLY extension)
    set_target_properties(${target} PROPERTIES
        PREFIX "" OUTPUT_NAME ${stem} SUFFIX ${extension} LIBRARY_OUTPUT_DIRECTORY ${folder})
    if(folder STREQUAL QUILLBOX_DIST)
        add_dependencies(dist ${target})
    endif()
endfunction()

# quillbox_resources(name [generated files...]): resources/<name>/<name>.rc as the object library
# <name>_resources, rebuilt whenever a file in that folder or a generated file changes.
function(quillbox_resources name)
    set(folder ${PROJECT_SOURCE_DIR}/resources/${name})
    file(GLOB_RECURSE inputs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/resources/*.*)
    list(FILTER inputs INCLUDE REGEX "/resources/(${name}/|shared/|[^/]*$)")
    add_library(${name}_resources OBJECT ${folder}/${name}.rc)
    target_include_directories(${name}_resources PRIVATE ${folder})
    add_dependencies(${name}_resources interfaces)
    set_source_files_properties(${folder}/${name}.rc PROPERTIES OBJECT_DEPENDS "${inputs};${ARGN}")
endfunction()

# brellin_export_headers(<target> <PUBLIC|PRIVATE|INTERFACE> <folder>)
# Makes the headers of one source folder reachable, under their usual spelling
# (#include "engine/VornSegment.h"), to the target and, with PUBLIC or INTERFACE, to the targets that
# link it: a folder of the build tree holds a link named after the source folder, and that folder is
# the include path. Nothing else of the repository is on the path, so a header of a subsystem the
# target does not link fails to compile.
function(brellin_export_headers target scope folder)
    set(root ${PROJECT_BINARY_DIR}/include/${target})
    set(link ${root}/${folder})
    set(original ${PROJECT_SOURCE_DIR}/${folder})
    get_filename_component(parent ${link} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    set(current "")
    if(IS_SYMLINK ${link})
        file(READ_SYMLINK ${link} current)
    endif()
    if(NOT current STREQUAL original)
        file(REMOVE ${link})
        file(CREATE_LINK ${original} ${link} SYMBOLIC)
    endif()
    target_include_directories(${target} ${scope} ${root})
endfunction()

# brellin_platform_sources(<list variable>)
# Where a platform differs, a file comes in two: VornSocket.cpp for POSIX beside VornSocketWin32.cpp, and
# files under a win32/ folder. Each build keeps its own platform's files.
function(brellin_platform_sources variable)
    set(kept ${${variable}})
    if(WIN32)
        foreach(source ${kept})
            string(REGEX REPLACE "Win32\\.cpp$" ".cpp" posix ${source})
            if(NOT posix STREQUAL source)
                list(REMOVE_ITEM kept ${posix})
            endif()
        endforeach()
    else()
        # Matched below the checkout only: a checkout that itself lies in a folder named win32 keeps its files.
        set(posix_kept "")
        foreach(source ${kept})
            file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${source})
            if(NOT relative MATCHES "(Win32\\.cpp|(^|/)win32/.*)$")
                list(APPEND posix_kept ${source})
            endif()
        endforeach()
        set(kept ${posix_kept})
    endif()
    set(${variable} ${kept} PARENT_SCOPE)
endfunction()

# brellin_subsystem(<target> [LINKS <targets>...] [PRIVATE_LINKS <targets>...])
# Builds the current folder's sources (recursively) into one static library that exports the folder's
# headers (see brellin_export_headers). LINKS are the subsystems its headers build on; PRIVATE_LINKS
# those only its sources use.
function(brellin_subsystem target)
    cmake_parse_arguments(ARG "" "" "LINKS;PRIVATE_LINKS" ${ARGN})
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    brellin_platform_sources(sources)
    if(sources)
        add_library(${target} STATIC ${sources})
        brellin_export_headers(${target} PUBLIC ${folder})
        target_link_libraries(${target} PUBLIC brellin_settings ${ARG_LINKS} PRIVATE ${ARG_PRIVATE_LINKS})
    else()
        add_library(${target} INTERFACE)
        brellin_export_headers(${target} INTERFACE ${folder})
        target_link_libraries(${target} INTERFACE brellin_settings ${ARG_LINKS})
    endif()
endfunction()

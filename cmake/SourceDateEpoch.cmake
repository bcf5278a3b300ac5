# The time stamped into what the build makes, so that one commit builds to the
# same bytes in any folder, at any time: SOURCE_DATE_EPOCH when it is set at
# configure time, else the time of the commit checked out, else (a source tree
# outside git) the time of the top CMakeLists.txt, which archives keep.
#
# Sets VIRELO_SOURCE_DATE_EPOCH, in seconds since 1970 (UTC), and
# VIRELO_SOURCE_COMMIT: the commit checked out, or "none" outside git (the
# installer's codes follow from it).
find_package(Git QUIET)
set(toplevel "")
if(GIT_FOUND)
    execute_process(
        COMMAND ${GIT_EXECUTABLE} rev-parse --show-toplevel --absolute-git-dir
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        OUTPUT_VARIABLE rev_parse RESULT_VARIABLE rev_parse_result
        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(rev_parse_result EQUAL 0)
        string(REPLACE "\n" ";" rev_parse "${rev_parse}")
        list(GET rev_parse 0 toplevel)
        list(GET rev_parse 1 git_dir)
    endif()
endif()
# A source tree unpacked inside some other checkout is not that checkout's commit.
file(REAL_PATH "${PROJECT_SOURCE_DIR}" source_dir)
if(toplevel)
    file(REAL_PATH "${toplevel}" toplevel)
endif()
set(VIRELO_SOURCE_COMMIT "")
set(commit_time "")
if(toplevel STREQUAL source_dir)
    execute_process(
        COMMAND ${GIT_EXECUTABLE} log -1 --format=%H%n%ct
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        OUTPUT_VARIABLE head_log
        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(head_log MATCHES "^([0-9a-f]+)\n([0-9]+)$")
        set(VIRELO_SOURCE_COMMIT ${CMAKE_MATCH_1})
        set(commit_time ${CMAKE_MATCH_2})
    endif()
    # A commit or checkout moves HEAD's log: configure again to take the new one.
    if(EXISTS ${git_dir}/logs/HEAD)
        set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND
                     PROPERTY CMAKE_CONFIGURE_DEPENDS ${git_dir}/logs/HEAD)
    endif()
endif()
if(VIRELO_SOURCE_COMMIT STREQUAL "")
    set(VIRELO_SOURCE_COMMIT none)
endif()

if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(VIRELO_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
    set(origin "SOURCE_DATE_EPOCH")
else()
    set(VIRELO_SOURCE_DATE_EPOCH "${commit_time}")
    set(origin "the commit")
    if(VIRELO_SOURCE_DATE_EPOCH STREQUAL "")
        file(TIMESTAMP ${PROJECT_SOURCE_DIR}/CMakeLists.txt VIRELO_SOURCE_DATE_EPOCH "%s" UTC)
        set(origin "CMakeLists.txt, outside git")
    endif()
endif()

# A zip entry cannot be dated before 1980.
if(NOT VIRELO_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$" OR VIRELO_SOURCE_DATE_EPOCH LESS 315532800)
    message(FATAL_ERROR "Source date \"${VIRELO_SOURCE_DATE_EPOCH}\" (from ${origin}) "
                        "is not a time in seconds since 1970 from 1980 on")
endif()
message(STATUS "Source date: ${VIRELO_SOURCE_DATE_EPOCH} (from ${origin}), commit ${VIRELO_SOURCE_COMMIT}")

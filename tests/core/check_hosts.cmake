# Checks one set of host settings in a CMake run of its own and compares the
# outcome with what is expected: either acceptance (no SETTING given), or a
# failure that names SETTING and says REASON. With -DSAMPLE=ON the settings
# are those of a sample build (TOLVANE_SAMPLE_SITE).
#
#   cmake -DSITE=... -DFORUM=... -DLEARN=... [-DSAMPLE=ON] [-DSETTING=... -DREASON=...]
#         [-DSOURCE_DIR=<project> -DWORK_DIR=<scratch folder>] -P check_hosts.cmake
#
# With SOURCE_DIR, the whole project is configured with the settings, which
# must fail before any compiler is looked for; otherwise only the check runs.
if(MODE STREQUAL "child")
    include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/HostSettings.cmake)
    tolvane_check_hosts("${SITE}" "${FORUM}" "${LEARN}")
    if(SAMPLE)
        tolvane_check_sample_hosts("${SITE}" "${FORUM}" "${LEARN}")
    endif()
    return()
endif()

if(SAMPLE)
    set(sample ON)
else()
    set(sample OFF)
endif()
if(SOURCE_DIR)
    file(REMOVE_RECURSE "${WORK_DIR}")
    execute_process(
        COMMAND ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${WORK_DIR}" "-DTOLVANE_SITE_HOST=${SITE}"
                "-DTOLVANE_FORUM_HOST=${FORUM}" "-DTOLVANE_LEARN_HOST=${LEARN}"
                "-DTOLVANE_SAMPLE_SITE=${sample}"
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
    file(REMOVE_RECURSE "${WORK_DIR}")
else()
    execute_process(
        COMMAND ${CMAKE_COMMAND} -DMODE=child "-DSITE=${SITE}" "-DFORUM=${FORUM}" "-DLEARN=${LEARN}"
                "-DSAMPLE=${sample}" -P "${CMAKE_CURRENT_LIST_FILE}"
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
endif()

# CMake wraps its messages; compare with the white space made single.
string(REGEX REPLACE "[ \t\r\n]+" " " errors "${errors}")
if(NOT SETTING)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "refused good settings: ${errors}")
    endif()
    return()
endif()
if(result EQUAL 0)
    message(FATAL_ERROR "accepted a bad ${SETTING}")
endif()
string(FIND "${errors}" "${SETTING} \"" named)
string(FIND "${errors}" "${REASON}" explained)
if(named EQUAL -1 OR explained EQUAL -1)
    message(FATAL_ERROR "failed without naming ${SETTING} and saying \"${REASON}\": ${errors}")
endif()
if(SOURCE_DIR AND output MATCHES "Check for working CXX compiler|The CXX compiler identification")
    message(FATAL_ERROR "the configuration went on to the compilers before failing")
endif()

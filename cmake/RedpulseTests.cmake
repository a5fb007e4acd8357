# One CTest entry for each data row of a QtTest binary's functions, or for each function without
# rows, derived from the built binary's -datatags after every build (as gtest_discover_tests
# does), so that a new row cannot go unregistered. Entries are named PREFIX_function_row (lower
# case, underscores; PREFIX_row for a function listed in BARE_ROWS) and run `target
# function:row`; each gets the PROPERTIES given. A case whose row skipped (QSKIP) and failed
# nothing is shown as skipped, not passed (QtTestCase.sh). Until the binary is built, one entry
# TARGET_NOT_BUILT, with those properties, fails. With HEAVY_ROWS, the binary run with that
# argument lists, as -datatags does, the rows that take more of the machine than the others,
# which get HEAVY_PROPERTIES too.
#   redpulse_add_qtest_cases(target PREFIX prefix [BARE_ROWS function...] [HEAVY_ROWS argument
#       HEAVY_PROPERTIES name value...] PROPERTIES name value...)
#   redpulse_set_case_properties(target case... PROPERTIES name value...)  per case, afterwards
set(redpulse_qtest_cases_script ${CMAKE_CURRENT_LIST_DIR}/QtTestCases.cmake)
set(redpulse_qtest_case_runner ${CMAKE_CURRENT_LIST_DIR}/QtTestCase.sh)
function(redpulse_add_qtest_cases target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "PREFIX;HEAVY_ROWS"
        "BARE_ROWS;PROPERTIES;HEAVY_PROPERTIES")
    if(NOT arg_PREFIX)
        message(FATAL_ERROR "redpulse_add_qtest_cases(${target}): PREFIX is missing")
    endif()
    set(base ${CMAKE_CURRENT_BINARY_DIR}/${target})
    string(REPLACE ";" "|" bare "${arg_BARE_ROWS}")
    string(REPLACE ";" "|" heavy "${arg_HEAVY_PROPERTIES}")
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -D EXECUTABLE=$<TARGET_FILE:${target}> -D OUTPUT=${base}_cases.cmake
            -D PREFIX=${arg_PREFIX} "-D BARE_ROWS=${bare}" "-D HEAVY_ROWS=${arg_HEAVY_ROWS}"
            "-D HEAVY_PROPERTIES=${heavy}" -P ${redpulse_qtest_cases_script}
        COMMENT "Listing the cases of ${target}"
        VERBATIM)
    set(properties "")
    foreach(item IN LISTS arg_PROPERTIES)
        string(APPEND properties " [==[${item}]==]")
    endforeach()
    file(WRITE ${base}_case_properties.cmake "")
    file(GENERATE OUTPUT ${base}_include.cmake CONTENT "\
macro(redpulse_case name argument)
    add_test(\"\${name}\" [==[${redpulse_qtest_case_runner}]==] [==[$<TARGET_FILE:${target}>]==]
        \"\${argument}\")
    set_tests_properties(\"\${name}\" PROPERTIES SKIP_RETURN_CODE 77${properties})
endmacro()
if(EXISTS [==[${base}_cases.cmake]==])
    include([==[${base}_cases.cmake]==])
    include([==[${base}_case_properties.cmake]==])
else()
    add_test(${target}_NOT_BUILT [==[${CMAKE_COMMAND}]==] -E false)
    set_tests_properties(${target}_NOT_BUILT PROPERTIES${properties})
endif()
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${base}_include.cmake)
endfunction()
function(redpulse_set_case_properties target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "PROPERTIES")
    set(line "set_tests_properties(")
    foreach(item IN LISTS arg_UNPARSED_ARGUMENTS)
        string(APPEND line "[==[${item}]==] ")
    endforeach()
    string(APPEND line "PROPERTIES")
    foreach(item IN LISTS arg_PROPERTIES)
        string(APPEND line " [==[${item}]==]")
    endforeach()
    file(APPEND ${CMAKE_CURRENT_BINARY_DIR}/${target}_case_properties.cmake "${line})\n")
endfunction()

# One suite of QtTest cases in one line: its executable from TARGET.cpp and SOURCES, linked with
# LIBRARIES, Qt Test, the harness's headers and its frame checks; told where the built program
# (REDPULSE_BIN), the harness's probe and Wayland client (PROBE_BIN, XDGFULLSCREEN_BIN, empty
# where not built) and the committed sound (SOUND_FILE) are, and built after them, and by the
# target LABEL_tests; registered one CTest entry per row or function (redpulse_add_qtest_cases:
# PREFIX, BARE_ROWS, HEAVY_ROWS, HEAVY_PROPERTIES), or with WHOLE as one entry named TARGET. Each
# entry fails on QtTest's "Unknown test" (it passes a run whose function or row matches nothing),
# has LABEL, TIMEOUT (60 s unless given) and PROCESSORS (the CTest slots it takes, a third of a
# core each: 1 unless given), and with OFFSCREEN runs on the offscreen platform (the desktop
# suites' stages give the processes they start a display of their own). DEFINITIONS and DEPENDS
# are further compile definitions and targets to build first.
#   redpulse_add_suite(target LABEL label [PREFIX prefix] [WHOLE] [OFFSCREEN] [TIMEOUT s]
#       [PROCESSORS n]
#       [BARE_ROWS function...] [HEAVY_ROWS argument HEAVY_PROPERTIES name value...]
#       [SOURCES file...] [LIBRARIES target...]
#       [DEFINITIONS def...]
#       [DEPENDS target...])
function(redpulse_add_suite target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "WHOLE;OFFSCREEN"
        "LABEL;PREFIX;TIMEOUT;PROCESSORS;HEAVY_ROWS"
        "BARE_ROWS;HEAVY_PROPERTIES;SOURCES;LIBRARIES;DEFINITIONS;DEPENDS")
    if(NOT arg_LABEL)
        message(FATAL_ERROR "redpulse_add_suite(${target}): LABEL is missing")
    endif()
    if(NOT arg_TIMEOUT)
        set(arg_TIMEOUT 60)
    endif()
    if(NOT arg_PROCESSORS)
        set(arg_PROCESSORS 1)
    endif()
    add_executable(${target} ${target}.cpp ${arg_SOURCES})
    target_include_directories(${target} PRIVATE
        ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/harness)
    target_link_libraries(${target} PRIVATE ${arg_LIBRARIES} redpulse_framematch Qt5::Gui Qt5::Test)
    target_compile_definitions(${target} PRIVATE ${arg_DEFINITIONS}
        REDPULSE_BIN="$<TARGET_FILE:redpulse>"
        SOUND_FILE="${PROJECT_SOURCE_DIR}/music/aasderr.wav")
    add_dependencies(${target} redpulse ${arg_DEPENDS})
    # LABEL_tests builds every suite of the label, and so all that its tests run.
    if(NOT TARGET ${arg_LABEL}_tests)
        add_custom_target(${arg_LABEL}_tests)
    endif()
    add_dependencies(${arg_LABEL}_tests ${target})
    # The harness's programs that a suite runs beside the program, each "" where it is not built.
    foreach(helper IN ITEMS probe xdgfullscreen)
        string(TOUPPER ${helper} name)
        if(TARGET ${helper})
            target_compile_definitions(${target} PRIVATE ${name}_BIN="$<TARGET_FILE:${helper}>")
            add_dependencies(${target} ${helper})
        else()
            target_compile_definitions(${target} PRIVATE ${name}_BIN="")
        endif()
    endforeach()
    set(properties FAIL_REGULAR_EXPRESSION "Unknown test" LABELS ${arg_LABEL}
        TIMEOUT ${arg_TIMEOUT} PROCESSORS ${arg_PROCESSORS})
    if(arg_OFFSCREEN)
        list(APPEND properties ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
    endif()
    if(arg_WHOLE)
        add_test(NAME ${target} COMMAND ${target})
        set_tests_properties(${target} PROPERTIES ${properties})
    else()
        redpulse_add_qtest_cases(${target} PREFIX ${arg_PREFIX} BARE_ROWS ${arg_BARE_ROWS}
            HEAVY_ROWS "${arg_HEAVY_ROWS}" HEAVY_PROPERTIES ${arg_HEAVY_PROPERTIES}
            PROPERTIES ${properties})
    endif()
endfunction()

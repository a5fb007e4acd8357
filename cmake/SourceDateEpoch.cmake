# redpulse_source_date_epoch(VAR SOURCE_DIR): the time the sources' own files are dated with, in
# seconds: SOURCE_DATE_EPOCH when set, else the last commit's when SOURCE_DIR is the top of a git
# tree of its own, else debian/changelog's latest entry; empty when none can be had. Used at
# configure time, for the resources' times; dpkg-buildpackage sets SOURCE_DATE_EPOCH itself, from
# debian/changelog.
function(redpulse_source_date_epoch var sources)
    set(epoch "$ENV{SOURCE_DATE_EPOCH}")
    if(NOT epoch MATCHES "^[0-9]+$")
        set(epoch "")
        find_program(REDPULSE_GIT git)
        if(REDPULSE_GIT)
            execute_process(COMMAND "${REDPULSE_GIT}" -C "${sources}" rev-parse --show-toplevel
                OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
                RESULT_VARIABLE failed)
            get_filename_component(top "${top}" REALPATH)
            get_filename_component(real_sources "${sources}" REALPATH)
            if(NOT failed AND top STREQUAL real_sources)
                execute_process(COMMAND "${REDPULSE_GIT}" -C "${sources}" log -1 --format=%ct
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
            endif()
        endif()
    endif()
    if(NOT epoch MATCHES "^[0-9]+$")
        # The trailer line of the newest entry: " -- Name <address>  Day, DD Mon YYYY HH:MM:SS +ZZZZ".
        file(STRINGS "${sources}/debian/changelog" trailer REGEX "^ -- .*>  " LIMIT_COUNT 1)
        string(REGEX REPLACE "^ -- .*>  " "" date "${trailer}")
        if(date)
            execute_process(COMMAND date -u -d "${date}" +%s
                OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        endif()
    endif()
    if(NOT epoch MATCHES "^[0-9]+$")
        set(epoch "")
    endif()
    set(${var} "${epoch}" PARENT_SCOPE)
endfunction()

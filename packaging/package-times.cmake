# Read by cpack before it packs: the times of the package's files and archives are
# SOURCE_DATE_EPOCH, by default the last commit's (the changelog's outside a git tree of the
# sources' own), so that the same sources pack to the same bytes whenever they are packed.
if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
    set(epoch "")
    set(sources "${CPACK_REDPULSE_SOURCE_DIR}")
    find_program(REDPULSE_GIT git)
    if(REDPULSE_GIT)
        execute_process(COMMAND "${REDPULSE_GIT}" -C "${sources}" rev-parse --show-toplevel
            OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
        get_filename_component(top "${top}" REALPATH)
        get_filename_component(real_sources "${sources}" REALPATH)
        if(NOT failed AND top STREQUAL real_sources)
            execute_process(COMMAND "${REDPULSE_GIT}" -C "${sources}" log -1 --format=%ct
                OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        endif()
    endif()
    if(NOT epoch MATCHES "^[0-9]+$")
        execute_process(COMMAND dpkg-parsechangelog -l "${sources}/packaging/changelog"
                -S Timestamp
            OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
    if(epoch MATCHES "^[0-9]+$")
        set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
    else()
        message(WARNING "No time for the package's files from git or packaging/changelog: "
            "they get the time of packing")
    endif()
endif()

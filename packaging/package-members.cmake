# Run by cpack on the package it made: the members of the outer (ar) archive are 644, as
# dpkg-deb makes them, and not what the umask gave cpack's temporary files.
set(mode_file "${CPACK_TOPLEVEL_DIRECTORY}/ar-member-mode")
# The header's mode field: 8 characters, octal, padded with spaces.
file(WRITE "${mode_file}" "100644  ")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    file(SIZE "${package}" size)
    # Each member: a 60-byte header (name 16, time 12, owner 6, group 6, mode 8, size 10,
    # magic 2), then its data, padded to an even length.
    set(offset 8)
    while(offset LESS size)
        file(READ "${package}" header OFFSET ${offset} LIMIT 60)
        string(SUBSTRING "${header}" 40 8 mode)
        string(SUBSTRING "${header}" 48 10 length)
        string(STRIP "${length}" length)
        if(NOT length MATCHES "^[0-9]+$")
            message(FATAL_ERROR "${package}: no ar member header at byte ${offset}")
        endif()
        if(NOT mode STREQUAL "100644  ")
            math(EXPR at "${offset} + 40")
            execute_process(COMMAND dd "if=${mode_file}" "of=${package}" bs=1 seek=${at}
                    count=8 conv=notrunc status=none
                COMMAND_ERROR_IS_FATAL ANY)
        endif()
        math(EXPR offset "${offset} + 60 + ${length} + ${length} % 2")
    endwhile()
endforeach()

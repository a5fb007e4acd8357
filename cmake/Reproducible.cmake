# The same sources build to the same bytes, whatever the directory, time, user or host. The
# package's own times and modes are Debian's tools' (debian/).

# rcc's format records each resource file's modification time, which in a fresh clone is the
# checkout's. The sources' own date takes its place: rcc reads it from the environment, which
# the automatic rcc step does not pass, so the redpulse target runs rcc through a wrapper that
# sets it.
include(SourceDateEpoch)
redpulse_source_date_epoch(redpulse_resource_epoch "${PROJECT_SOURCE_DIR}")
set(redpulse_rcc "")
if(redpulse_resource_epoch AND TARGET Qt5::rcc)
    get_target_property(real_rcc Qt5::rcc IMPORTED_LOCATION)
    set(wrapper_dir "${CMAKE_CURRENT_BINARY_DIR}/rcc-wrapper")
    file(WRITE "${wrapper_dir}.in/rcc"
        "#!/bin/sh\nQT_RCC_SOURCE_DATE_OVERRIDE=${redpulse_resource_epoch} exec '${real_rcc}' \"$@\"\n")
    file(COPY "${wrapper_dir}.in/rcc" DESTINATION "${wrapper_dir}"
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
            WORLD_READ WORLD_EXECUTE)
    set(redpulse_rcc "${wrapper_dir}/rcc")
else()
    message(WARNING "No date for the resources from git or debian/changelog: "
        "the binary records its resource file's modification time")
endif()

# The redpulse_reproducible INTERFACE target keeps the source and build trees' paths out of the
# objects (debug information, __FILE__) of what links it: both read ".". The compiler takes
# the last map that matches, so the longer path, usually the build tree inside the sources,
# goes last. The tests' objects keep their paths, for their messages.
add_library(redpulse_reproducible INTERFACE)
include(CheckCXXCompilerFlag)
check_cxx_compiler_flag(-ffile-prefix-map=/redpulse=. redpulse_has_file_prefix_map)
if(redpulse_has_file_prefix_map)
    set(trees "${PROJECT_SOURCE_DIR}" "${PROJECT_BINARY_DIR}")
    string(LENGTH "${PROJECT_SOURCE_DIR}" source_length)
    string(LENGTH "${PROJECT_BINARY_DIR}" binary_length)
    if(source_length GREATER binary_length)
        list(REVERSE trees)
    endif()
    foreach(tree IN LISTS trees)
        target_compile_options(redpulse_reproducible INTERFACE "-ffile-prefix-map=${tree}=.")
    endforeach()
endif()

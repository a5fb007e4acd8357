# The same sources build to the same bytes, whatever the directory, time, user or host. The
# package's own times and modes are packaging/'s.

# rcc's default format records each resource file's modification time, which in a fresh clone
# is the checkout's; format 1 records no times, and nothing here reads them.
set(CMAKE_AUTORCC_OPTIONS --format-version 1)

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

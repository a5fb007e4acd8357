# The redpulse_hardening INTERFACE target: what the shipped binary links to be hardened.
# Included from the top level after REDPULSE_SANITIZE is defined.

# Debian's hardening for the shipped binary: the flags dpkg-buildflags gives where it exists
# (bindnow included), completed with those that newer dpkg adds by default and Debian 12's lacks;
# the same list where there is no dpkg-buildflags. Optimisation, debug information and NDEBUG stay
# the build type's: its -O and -g are left out of what dpkg-buildflags gives, and so are its
# prefix maps, which name the directory it ran in (Reproducible.cmake maps the real trees).
option(REDPULSE_HARDEN "Build redpulse with Debian's hardening flags" ON)
add_library(redpulse_hardening INTERFACE)
if(REDPULSE_HARDEN)
    include(CheckCXXCompilerFlag)
    set(harden_compile)
    set(harden_link)
    set(harden_fortify)
    find_program(DPKG_BUILDFLAGS dpkg-buildflags)
    if(DPKG_BUILDFLAGS)
        set(maint_options "$ENV{DEB_BUILD_MAINT_OPTIONS}")
        if(maint_options STREQUAL "")
            set(maint_options hardening=+all)
        endif()
        foreach(kind CXXFLAGS CPPFLAGS LDFLAGS)
            execute_process(
                COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=${maint_options}
                    ${DPKG_BUILDFLAGS} --get ${kind}
                OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
            separate_arguments(flags UNIX_COMMAND "${flags}")
            foreach(flag IN LISTS flags)
                if(flag MATCHES "^-D_FORTIFY_SOURCE")
                    set(harden_fortify ${flag})
                elseif(kind STREQUAL LDFLAGS)
                    list(APPEND harden_link ${flag})
                elseif(NOT flag MATCHES "^-(O|g|ffile-prefix-map=|fdebug-prefix-map=)")
                    list(APPEND harden_compile ${flag})
                endif()
            endforeach()
        endforeach()
    endif()
    # -Werror=format-security is ignored, with a warning, without -Wformat.
    set(CMAKE_REQUIRED_FLAGS -Wformat)
    foreach(flag -fstack-protector-strong -fstack-clash-protection -fcf-protection -Wformat
            -Werror=format-security)
        string(MAKE_C_IDENTIFIER "redpulse_has${flag}" supported)
        if(NOT flag IN_LIST harden_compile)
            check_cxx_compiler_flag(${flag} ${supported})
            if(${supported})
                list(APPEND harden_compile ${flag})
            endif()
        endif()
    endforeach()
    unset(CMAKE_REQUIRED_FLAGS)
    list(APPEND harden_link -Wl,-z,relro -Wl,-z,now)
    list(REMOVE_DUPLICATES harden_link)
    if(NOT harden_fortify)
        set(harden_fortify -D_FORTIFY_SOURCE=2)
    endif()
    target_compile_options(redpulse_hardening INTERFACE ${harden_compile})
    # Fortified calls need optimisation, and the sanitizers check those calls themselves.
    if(NOT REDPULSE_SANITIZE)
        target_compile_options(redpulse_hardening INTERFACE
            $<$<OR:$<CONFIG:Release>,$<CONFIG:RelWithDebInfo>,$<CONFIG:MinSizeRel>>:${harden_fortify}>)
    endif()
    target_link_options(redpulse_hardening INTERFACE ${harden_link})
    message(STATUS "Hardening redpulse: ${harden_compile} ${harden_fortify} ${harden_link}")
endif()

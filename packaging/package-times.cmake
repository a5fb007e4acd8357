# Read by cpack before it packs: the times of the package's files and archives are
# SOURCE_DATE_EPOCH, by default the last commit's (the changelog's outside a git tree of the
# sources' own), so that the same sources pack to the same bytes whenever they are packed.
include("${CPACK_REDPULSE_SOURCE_DIR}/cmake/SourceDateEpoch.cmake")
redpulse_source_date_epoch(epoch "${CPACK_REDPULSE_SOURCE_DIR}")
if(epoch)
    set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
else()
    message(WARNING "No time for the package's files from git or packaging/changelog: "
        "they get the time of packing")
endif()

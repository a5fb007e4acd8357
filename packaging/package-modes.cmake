# Run by cpack on its staging tree before it packs: every directory is 755, as in any Debian
# package, whatever the umask the install made them under. Files have their modes from install().
execute_process(COMMAND find "${CPACK_TEMPORARY_DIRECTORY}" -type d -exec chmod 755 {} +
    COMMAND_ERROR_IS_FATAL ANY)

# Run by cpack once the zip is written, before its checksum: gives the zip
# the same bytes whatever machine, user, time zone or file system made it.
foreach(zip IN LISTS CPACK_PACKAGE_FILES)
    execute_process(
        COMMAND ${CPACK_VIRELO_PYTHON} ${CPACK_VIRELO_NORMALIZE_ZIP}
                ${CPACK_VIRELO_SOURCE_DATE_EPOCH} ${zip}
        COMMAND_ERROR_IS_FATAL ANY)
endforeach()

# Read by cpack once per generator, with CPACK_GENERATOR naming it.
if(CPACK_GENERATOR STREQUAL "DEB")
  # One package of the programs and Debian's own copyright, changelog and
  # compressed manual pages; the copyright file holds the licence in place
  # of LICENSE. Debian ships programs stripped; the zip keeps the symbols,
  # for reading its machine code.
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_COMPONENTS_ALL programs debian)
  set(CPACK_STRIP_FILES ON)

  if(CPACK_PACKAGE_CONTACT STREQUAL "")
    message(FATAL_ERROR "The Debian package needs a maintainer, as Name <address>: configure "
                        "with -Dshiftmask_maintainer=\"Name <address>\" (or set DEBFULLNAME and "
                        "DEBEMAIL, or git's user.name and user.email, before configuring), or "
                        "give cpack -D \"CPACK_PACKAGE_CONTACT=Name <address>\".")
  endif()
  # Here rather than at the configure, so that it names the maintainer cpack
  # was given.
  file(WRITE ${CPACK_SHIFTMASK_DEBIAN_DIR}/changelog "\
${CPACK_PACKAGE_NAME} (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium

  * Release ${CPACK_PACKAGE_VERSION}. The changes are in the project's git history.

 -- ${CPACK_PACKAGE_CONTACT}  ${CPACK_SHIFTMASK_CHANGELOG_DATE}
")
  # -n: no name or time stamp in the header, as Debian asks.
  execute_process(COMMAND ${CPACK_SHIFTMASK_GZIP} -9nc ${CPACK_SHIFTMASK_DEBIAN_DIR}/changelog
                  OUTPUT_FILE ${CPACK_SHIFTMASK_DEBIAN_DIR}/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
endif()

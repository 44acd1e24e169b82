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
endif()

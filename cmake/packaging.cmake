# Installing and packaging: `cmake --install`, and CPack's Windows zip (ZIP)
# and Debian package (DEB).
#
# On Linux the GNU layout: the programs in bin/, each benchmark program's
# build record in lib/shiftmask/ (a package's own data that depends on the
# architecture, where Debian keeps it and where shiftmask_compare looks from
# bin/), the README, the pages it links (docs/) and the licence in
# share/doc/shiftmask/, the manual pages in share/man/man1/. On Windows one
# flat folder, the way a zip is unpacked and double-clicked: the .exe files
# with their records beside them, README.txt and LICENSE.txt with Windows
# line ends.
if(WIN32)
  set(CMAKE_INSTALL_BINDIR . CACHE PATH "Programs, relative to the prefix")
  set(CMAKE_INSTALL_DOCDIR . CACHE PATH "README and licence, relative to the prefix")
  set(records_dir ${CMAKE_INSTALL_BINDIR})
else()
  # Not GNUInstallDirs' LIBDIR, which may name a multiarch folder: the
  # command finds the records at bin/../lib/shiftmask/.
  set(records_dir lib/shiftmask)
endif()
include(GNUInstallDirs)

foreach(program shiftmask_serial shiftmask_omp shiftmask_probe)
  install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
  install(FILES $<TARGET_FILE:${program}>.build.json DESTINATION ${records_dir}
          COMPONENT programs)
endforeach()
if(TARGET shiftmask_compare)
  # OPTIONAL: the run preset builds the two programs only.
  install(TARGETS shiftmask_compare RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
          COMPONENT programs OPTIONAL)
endif()

if(WIN32)
  set(windows_docs ${PROJECT_BINARY_DIR}/windows-docs)
  configure_file(${PROJECT_SOURCE_DIR}/docs/windows/README.txt ${windows_docs}/README.txt @ONLY
                 NEWLINE_STYLE CRLF)
  configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${windows_docs}/LICENSE.txt @ONLY
                 NEWLINE_STYLE CRLF)
  install(FILES ${windows_docs}/README.txt DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT programs)
  install(FILES ${windows_docs}/LICENSE.txt DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT licence)
else()
  # The README's links to the measured data (results/), which are not installed, become their
  # text with the path, as the pages' links into the source tree do below.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/README.md)
  file(READ ${PROJECT_SOURCE_DIR}/README.md readme)
  string(REGEX MATCHALL "\\[[^]]*\\]\\(results/[^)]*\\)" links "${readme}")
  foreach(link IN LISTS links)
    string(REGEX REPLACE "^\\[([^]]*)\\]\\(([^)#]*).*$" "\\1;\\2" parts "${link}")
    list(GET parts 0 words)
    list(GET parts 1 path)
    string(REPLACE "${link}" "${words} (`${path}` in the source tree)" readme "${readme}")
  endforeach()
  file(WRITE ${PROJECT_BINARY_DIR}/docs-installed/README.md "${readme}")
  install(FILES ${PROJECT_BINARY_DIR}/docs-installed/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}
          COMPONENT programs)
  # The pages and the charts the README links, so that its links lead somewhere.
  # A page's link to a file of the source tree (../tools/mca.py), which is not
  # installed, becomes its text, with the path where the text is not the path
  # (the README and the licence are installed, one folder up).
  file(GLOB pages ${PROJECT_SOURCE_DIR}/docs/*.md)
  set(installed_pages "")
  foreach(page ${pages})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${page})
    file(READ ${page} text)
    string(REGEX MATCHALL "\\[[^]]*\\]\\(\\.\\./[^)]*\\)" links "${text}")
    foreach(link IN LISTS links)
      string(REGEX REPLACE "^\\[([^]]*)\\]\\(\\.\\./([^)#]*).*$" "\\1;\\2" parts "${link}")
      list(GET parts 0 words)
      list(GET parts 1 path)
      if(path MATCHES "^(LICENSE|README.md)$")  # installed beside docs/
        continue()
      endif()
      if(words STREQUAL "`${path}`")
        set(plain "${words} (in the source tree)")
      else()
        set(plain "${words} (`${path}` in the source tree)")
      endif()
      string(REPLACE "${link}" "${plain}" text "${text}")
    endforeach()
    get_filename_component(name ${page} NAME)
    file(WRITE ${PROJECT_BINARY_DIR}/docs-installed/${name} "${text}")
    list(APPEND installed_pages ${PROJECT_BINARY_DIR}/docs-installed/${name})
  endforeach()
  file(GLOB charts ${PROJECT_SOURCE_DIR}/docs/*.svg)
  install(FILES ${installed_pages} ${charts} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs
          COMPONENT programs)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/windows/README.txt
          DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs/windows COMPONENT programs)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT licence)
  # The manual pages, with this version filled in; Debian's compressed below.
  set(manual_pages shiftmask_serial.1 shiftmask_omp.1 shiftmask_probe.1)
  if(TARGET shiftmask_compare)
    list(APPEND manual_pages shiftmask_compare.1)
  endif()
  set(man ${PROJECT_BINARY_DIR}/man)
  foreach(page ${manual_pages})
    configure_file(${PROJECT_SOURCE_DIR}/docs/man/${page} ${man}/${page} @ONLY)
    install(FILES ${man}/${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT manual)
  endforeach()
endif()

# Other people's code inside the programs, whose licences ask that their
# notices go with it: CLI11 and nlohmann/json, compiled into
# shiftmask_compare from their headers; on Windows also GCC's C++, OpenMP and
# support libraries and mingw-w64's C runtime and threads library, linked
# into each .exe. Their notices are the copyright files of the Debian
# packages that supplied them.
function(shiftmask_notice out what file)
  file(REAL_PATH ${file} file)
  execute_process(COMMAND dpkg-query -S ${file} OUTPUT_VARIABLE owner RESULT_VARIABLE failed
                  ERROR_QUIET)
  string(REGEX MATCH "^[^:, ]+" package "${owner}")
  set(copyright /usr/share/doc/${package}/copyright)
  if(failed OR NOT EXISTS ${copyright})
    message(WARNING "No licence notice for ${what}: no Debian package's copyright file "
                    "covers ${file}")
    return()
  endif()
  execute_process(COMMAND dpkg-query -W -f=\${Version} ${package} OUTPUT_VARIABLE version)
  file(READ ${copyright} text)
  set(${out} "${${out}}==== ${what}, from the Debian package ${package} ${version}\n\n${text}\n"
      PARENT_SCOPE)
endfunction()

set(notices "")
if(TARGET shiftmask_compare)
  foreach(library "CLI11|CLI/CLI.hpp" "nlohmann/json|nlohmann/json.hpp")
    string(REPLACE "|" ";" library ${library})
    list(GET library 0 name)
    list(GET library 1 header)
    find_file(shiftmask_${name}_header ${header} NO_CMAKE_FIND_ROOT_PATH)
    shiftmask_notice(notices "${name}, compiled into shiftmask_compare" ${shiftmask_${name}_header})
  endforeach()
endif()
if(MINGW)
  foreach(library "GCC's runtime libraries (libstdc++, libgomp, libgcc)|libgomp.a"
                  "mingw-w64's C runtime and winpthreads|libwinpthread.a")
    string(REPLACE "|" ";" library ${library})
    list(GET library 0 name)
    list(GET library 1 archive)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${archive}
                    OUTPUT_VARIABLE file OUTPUT_STRIP_TRAILING_WHITESPACE)
    shiftmask_notice(notices "${name}, linked into each program" ${file})
  endforeach()
endif()
if(NOT notices STREQUAL "")
  set(notices "\
The shiftmask programs contain code of the projects below, under their own
licences. Each notice is the copyright file of the Debian package the code
came from.

${notices}")
  set(notice_file ${PROJECT_BINARY_DIR}/third-party/THIRD-PARTY-NOTICES)
  if(WIN32)
    string(REPLACE "\n" "\r\n" notices "${notices}")
    string(APPEND notice_file .txt)
  endif()
  file(WRITE ${notice_file} "${notices}")
  install(FILES ${notice_file} DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT programs)
endif()

set(CPACK_PACKAGE_VENDOR "The shiftmask developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "micro-benchmark of a double shift against a mask")
set(CPACK_PACKAGE_DESCRIPTION "\
shiftmask_serial and shiftmask_omp time the double shift (x >> 8) << 8
against the mask x & 0xFF over 100,000 passes of a 100,000-element array,
on one thread and with OpenMP. shiftmask_probe times the two loops with their
heads at every offset of a 64-byte block, in short interleaved blocks.
shiftmask_compare runs them again and again, interleaved, and turns their
times into medians, intervals and a verdict.")
# Whoever makes the Debian package maintains it: by default the name and
# address Debian's own tools take (DEBFULLNAME, DEBEMAIL), else git's
# identity of whoever configures. With neither, cpack refuses to make the
# package until the variable is set (cmake/cpack_generator.cmake).
set(default_maintainer "")
if(NOT "$ENV{DEBFULLNAME}" STREQUAL "" AND NOT "$ENV{DEBEMAIL}" STREQUAL "")
  set(default_maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
elseif(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} config user.name WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE git_name OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  execute_process(COMMAND ${GIT_EXECUTABLE} config user.email WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE git_email OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT git_name STREQUAL "" AND NOT git_email STREQUAL "")
    set(default_maintainer "${git_name} <${git_email}>")
  endif()
endif()
set(shiftmask_maintainer "${default_maintainer}"
    CACHE STRING "Maintainer of the Debian package, as Name <address>")
set(CPACK_PACKAGE_CONTACT "${shiftmask_maintainer}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack_generator.cmake)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB)
endif()

# shiftmask_<version>_<architecture>.deb; its dependencies (the C and C++
# runtimes, the OpenMP runtime) are those dpkg-shlibdeps reads off the programs.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

# Debian wants the licence as share/doc/<package>/copyright, in its own
# format, a compressed changelog and compressed manual pages: made here from
# LICENSE and this version, in a component of their own that only the
# package takes.
if(NOT WIN32)
  set(debian ${PROJECT_BINARY_DIR}/debian)
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
  string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" holder "${licence}")
  set(holder ${CMAKE_MATCH_1})
  string(REGEX REPLACE "^[^\n]*\n\n" "" licence "${licence}")  # the "MIT License" title
  string(REGEX REPLACE "\n+$" "" licence "${licence}")
  string(REPLACE "\n\n" "\n.\n" licence "${licence}")
  string(REPLACE "\n" "\n " licence "${licence}")
  set(comment "")
  if(NOT notices STREQUAL "")
    set(comment "Comment: The notices of the other projects' code compiled into the programs
 are in /usr/share/doc/shiftmask/THIRD-PARTY-NOTICES.
")
  endif()
  file(WRITE ${debian}/copyright "\
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PROJECT_NAME}
${comment}
Files: *
Copyright: ${holder}
License: Expat
 ${licence}
")
  # Dated by the commit rather than by the moment of the configure.
  string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%cD
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE commit_date
                    RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT failed)
      set(date ${commit_date})
    endif()
  endif()
  # The changelog names the maintainer, which cpack may be given (-D
  # CPACK_PACKAGE_CONTACT=...): cmake/cpack_generator.cmake writes it.
  set(CPACK_SHIFTMASK_DEBIAN_DIR ${debian})
  set(CPACK_SHIFTMASK_CHANGELOG_DATE "${date}")
  find_program(GZIP gzip)
  set(CPACK_SHIFTMASK_GZIP "${GZIP}")
  if(GZIP)
    install(FILES ${debian}/copyright ${debian}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR}
            COMPONENT debian EXCLUDE_FROM_ALL)
    foreach(page ${manual_pages})
      execute_process(COMMAND ${GZIP} -9nc ${man}/${page} OUTPUT_FILE ${debian}/${page}.gz
                      COMMAND_ERROR_IS_FATAL ANY)
      install(FILES ${debian}/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
              COMPONENT debian EXCLUDE_FROM_ALL)
    endforeach()
  endif()
endif()

include(CPack)

# Packages made by cpack from the install rules: a Debian package in the native build,
# a .zip of msexport.exe, the README, CONTRIBUTING.md and the licence in the Windows
# cross-build.
set(CPACK_PACKAGE_NAME msexport)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VENDOR "msexport developers")
set(CPACK_STRIP_FILES ON)
# cpack writes the package into the build directory and nothing of the sources.
set(CPACK_SOURCE_GENERATOR "")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  # msexport-<version>-win64.zip, its files in a folder of the same name.
  set(CPACK_SYSTEM_NAME win64)
else()
  set(CPACK_GENERATOR DEB)
  # The project keeps no mailing address, so the default names the project at a domain
  # that is reserved never to deliver; whoever publishes a package sets their own.
  set(MSEXPORT_PACKAGE_MAINTAINER "msexport developers <developers@msexport.invalid>" CACHE STRING
      "Maintainer field of the Debian package")
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${MSEXPORT_PACKAGE_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_PACKAGE_DESCRIPTION
      "msexport reads a data directory of the MetaStock kind (the master file, and for\n"
      "every security its F<n>.DOP field list and F<n>.DAT price records) and writes\n"
      "the date and closing price of every record into the plain-text file\n"
      "tickdump.exp, with the same bytes on every platform.")
  string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
  # msexport_<version>_<architecture>.deb, the architecture from dpkg.
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  # The library dependencies (libc6, libstdc++6, libgcc-s1) as dpkg-shlibdeps finds them.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

  include(GNUInstallDirs)
  # What Debian asks of every package beside the program: the copyright file in the
  # machine-readable form, its text taken from LICENSE, and the changelog, compressed
  # as doc/ compresses the manual page. The version has no Debian revision, so the
  # package is native and its changelog is changelog.gz.
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
  string(STRIP "${licence}" licence)
  string(REGEX REPLACE "\n\n" "\n.\n" licence "${licence}")
  string(REPLACE "\n" "\n " licence "${licence}")
  set(debian_directory ${PROJECT_BINARY_DIR}/debian)
  file(WRITE ${debian_directory}/copyright
       "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
       "Upstream-Name: msexport\n"
       "\n"
       "Files: *\n"
       "Copyright: 2026 the msexport developers\n"
       "License: Expat\n"
       " ${licence}\n")
  set(changelog ${PROJECT_SOURCE_DIR}/cmake/debian/changelog)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE ${changelog})
  if(GZIP_PROGRAM)
    execute_process(COMMAND ${GZIP_PROGRAM} -9 -n -c ${changelog} OUTPUT_FILE ${debian_directory}/changelog.gz
                    RESULT_VARIABLE gzip_status)
    if(NOT gzip_status EQUAL 0)
      message(FATAL_ERROR "gzip failed on ${changelog}: ${gzip_status}")
    endif()
    install(FILES ${debian_directory}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
  endif()
  install(FILES ${debian_directory}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

  # A Linux cross-build's package is of its target (arm64 from the aarch64 build).
  # dpkg-shlibdeps knows only libraries installed for the host's architectures, so the
  # dependencies are stated: those it finds for the native program, whose libraries and
  # symbol versions Debian's cross packages share (the package test checks the C
  # library's against the program).
  if(MSEXPORT_CROSS_DEBIAN_ARCHITECTURE)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${MSEXPORT_CROSS_DEBIAN_ARCHITECTURE})
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 12)")
  endif()
endif()

include(CPack)

# Packages made by cpack from the install rules: a Debian package in the native build,
# a .zip of msexport.exe and the README in the Windows cross-build.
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
  set(MSEXPORT_PACKAGE_MAINTAINER "msexport developers <msexport@example.org>" CACHE STRING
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

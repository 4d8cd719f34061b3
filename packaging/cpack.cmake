# Debian packages of the installed tree, made by `cpack -G DEB` in a build
# configured for /usr (scripts/package.sh):
#   kestrova         the viewer, the tool, the library and their data files,
#                    everything a user runs;
#   libkestrova-dev  the header, the link-time name libkestrova.so, the
#                    pkg-config file and the CMake package, to build against
#                    the library; it needs the kestrova of its version.
# The run-time dependencies are read off the programs and the library by
# dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrova)
set(CPACK_PACKAGE_VENDOR Merrowind)
set(CPACK_PACKAGE_CONTACT "Merrowind <${KESTROVA_SUPPORT_ADDRESS}>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The files go where the build was configured to put them, which is what the
# pkg-config file and the manual pages name.
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Runtime Development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${KESTROVA_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME kestrova)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION graphics)
# A shlibs file for the library, so that a package built against it depends
# on kestrova of at least the version it was built with (the SONAME holds
# within a major version).
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SUGGESTS "parallel")
set(CPACK_COMPONENT_RUNTIME_DISPLAY_NAME "Kestrova/App")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "see what a noise-reduction filter does to JPEG photographs
The viewer kestrova-app shows a JPEG photograph filtered by one of six
noise-reduction filter types at five intensities, at real size or fitted to
the window and never smoothed, and steps through the JPEG files of a folder.
The command-line tool kestrova filters any number of files the same way,
each file a job of its own, so that GNU parallel or a batch scheduler can
filter a whole photo archive on many cores or machines. Both are built on
the filter library libkestrova.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libkestrova-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS Runtime)
set(CPACK_COMPONENT_DEVELOPMENT_DISPLAY_NAME "libkestrova development files")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "noise-reduction filter library of Kestrova/App (development files)
The C header of libkestrova, which documents every function, its link-time
name, a pkg-config file (pkg-config kestrova) and a CMake package
(find_package(kestrova), target kestrova::kestrova).")

include(CPack)

# The Debian package, made by CPack from what `cmake --install` installs:
#   cmake --build BUILD --target package   ->   BUILD/kestrel-manager_VERSION_amd64.deb
# CPack rather than a debian/ folder: the package comes from the same build
# and install rules as every other installation, with no second build system
# and no debhelper; what Debian's tools would add (stripping, shared library
# dependencies, control file permissions) CPack does too.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrel-manager)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${KESTREL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "manager for the user libraries of the PureBasic compiler")
# CPack puts the summary above this text and indents its lines; an empty
# line separates paragraphs.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Kestrel Manager lists the user libraries installed in a PureBasic compiler
folder, on the Linux disk or inside a Wine prefix, with their status, the
compiler version they need and their subsystems. It shows what a library
contains and opens a function's help page, enables, disables and
uninstalls libraries, and installs them from ZIP archives and installer
programs after showing which file goes where. Every change survives a
crash: it is completed or undone at the next start.

kestrel-manager is the window program, kestrel the same core on the command
line. With Wine, the window program also works with the jaPBe IDE.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The toolkit finds its window-system plugins at run time, so no shared
# library dependency names them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
# Only the IDE link needs Wine; everything else works without it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "wine, wine64")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
include(CPack)

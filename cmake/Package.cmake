# The Debian package (`cpack -G DEB`, `./build.sh package`): everything
# `cmake --install` installs, under /usr. Included last from the top-level
# CMakeLists.txt, once every install rule is known.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME inkmark)
set(CPACK_PACKAGE_VENDOR Inkmark)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${IKM_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "stamp watermarks onto PDF documents in batches")
# Control files want lines of at most 80 characters: the breaks are ours.
if(TARGET inkmark)
  set(_holds "It holds the desktop program inkmark and the command-line program\n\
inkmark-cli for scripts and servers.")
else()
  set(_holds "It holds the command-line program inkmark-cli for scripts and servers.")
endif()
set(CPACK_PACKAGE_DESCRIPTION "Inkmark writes a watermarked copy of every PDF in a list and never\n\
changes the sources. A watermark template is a stack of layers, each with\n\
a text (font, position, rotation, transparency, fill, gradient, outline,\n\
shadow, extrusion or tiling) and an image.\n\n${_holds}")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
if(IKM_HOMEPAGE_URL)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${IKM_HOMEPAGE_URL})
endif()

set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Shared libraries through dpkg-shlibdeps; the programs the engine runs, and
# Qt's SVG plug-in for the desktop program's icons, by name.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qpdf, poppler-utils")
if(TARGET inkmark)
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libqt6svg6")
endif()
# The faces that stand in for the templates' Windows fonts, and the image
# formats beyond Qt's own for image layers.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "fonts-liberation2, fonts-crosextra-carlito, fonts-crosextra-caladea, qt6-image-formats-plugins")

# Installing, and so cpack, takes what was built: a package made from a test
# build must not first build every test of it.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

include(CPack)

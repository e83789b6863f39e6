# What a person installs: the manual pages, the desktop data and the Debian
# package (`cpack -G DEB` in the build folder, or scripts/package.sh).

# Manual pages, with this version, compressed as Debian keeps them.
set(conveyor_manuals)
foreach(page conveyor conveyor-window conveyor-convert conveyor-capture)
  configure_file(${PROJECT_SOURCE_DIR}/resources/man/${page}.1
                 ${PROJECT_BINARY_DIR}/man/${page}.1 @ONLY)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/man/${page}.1.gz
    COMMAND gzip -9nf -k ${PROJECT_BINARY_DIR}/man/${page}.1
    DEPENDS ${PROJECT_BINARY_DIR}/man/${page}.1 VERBATIM)
  list(APPEND conveyor_manuals ${PROJECT_BINARY_DIR}/man/${page}.1.gz)
endforeach()
add_custom_target(conveyor-manuals ALL DEPENDS ${conveyor_manuals})
install(FILES ${conveyor_manuals} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

configure_file(${PROJECT_SOURCE_DIR}/resources/org.conveyor.conveyor.metainfo.xml.in
               ${PROJECT_BINARY_DIR}/org.conveyor.conveyor.metainfo.xml @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/org.conveyor.conveyor.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The licence and the package's history, where Debian looks for them.
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog
               ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/packaging/changelog.gz
  COMMAND gzip -9nf -k ${PROJECT_BINARY_DIR}/packaging/changelog
  DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog VERBATIM)
add_custom_target(conveyor-changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${PROJECT_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/conveyor)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME conveyor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Conveyor developers")
set(CPACK_PACKAGE_CONTACT "The Conveyor developers <conveyor-devel@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "turn pictures into files a digital camera can show")
# The body under the summary; CPack indents it and marks the empty line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Conveyor turns ordinary JPEG, BMP, PNG, WebP, HEIC, AVIF and JPEG XL
pictures into files a digital camera can show: baseline JPEGs with a DCF Exif header, a thumbnail and a
screennail, scaled and letterboxed to a camera size and numbered as the
camera numbers its own pictures. A picture may carry a sound memo.

The window picks, orders and converts pictures and captures the screen
with a hot key; conveyor convert does the same from the command line.")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# On a Wayland desktop: the window as a native client, and the portal that
# takes its screen captures there.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland, xdg-desktop-portal")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)

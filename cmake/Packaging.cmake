# What a person installs besides the programs: the manual pages, the desktop
# entry, its icons and AppStream data. The Debian package is made from this
# install by debian/ (scripts/package.sh).

# One id for the desktop entry, the AppStream component, the icon and the
# window's Wayland app_id (QGuiApplication::setDesktopFileName).
set(CONVEYOR_APP_ID org.conveyor.Conveyor)
set(VERSION ${PROJECT_VERSION})

# Manual pages, with this version and the formats, compressed as Debian keeps them.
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

configure_file(${PROJECT_SOURCE_DIR}/resources/${CONVEYOR_APP_ID}.metainfo.xml.in
               ${PROJECT_BINARY_DIR}/${CONVEYOR_APP_ID}.metainfo.xml @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/${CONVEYOR_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${PROJECT_SOURCE_DIR}/resources/${CONVEYOR_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# The icon: the SVG as it is, and PNGs drawn from it at build time for the
# desktops and menus that take fixed sizes only.
set(conveyor_icon_svg ${PROJECT_SOURCE_DIR}/resources/pictures/conveyor.svg)
install(FILES ${conveyor_icon_svg} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${CONVEYOR_APP_ID}.svg)
add_executable(render_icon ${PROJECT_SOURCE_DIR}/resources/render_icon.cpp)
target_link_libraries(render_icon PRIVATE Qt6::Gui Qt6::Svg)
conveyor_warnings(render_icon)
set(conveyor_icons)
foreach(side 16 22 24 32 48 64 128 256 512)
  set(png ${PROJECT_BINARY_DIR}/icons/${side}x${side}/${CONVEYOR_APP_ID}.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/icons/${side}x${side}
    COMMAND render_icon ${conveyor_icon_svg} ${side} ${png}
    DEPENDS render_icon ${conveyor_icon_svg} VERBATIM)
  list(APPEND conveyor_icons ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${side}x${side}/apps)
endforeach()
add_custom_target(conveyor-icons ALL DEPENDS ${conveyor_icons})

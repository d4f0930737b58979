# SPDX-License-Identifier: GPL-3.0-or-later
# The Qt layer: main window, end-of-session notifier, dialogs, program entry.
find_package(Qt6 REQUIRED COMPONENTS Widgets Network Svg)
# Desktop notifications where there is no tray; without it there are none.
find_package(Qt6 QUIET OPTIONAL_COMPONENTS DBus)

add_library(kestrova_gui STATIC
  EndSession.cpp
  desktop_clock.cpp
  entry_list_view.cpp
  error_report.cpp
  filter_runner.cpp
  gui_style.cpp
  pop_main.cpp
  dialogs/createstmpfrm.cpp
  dialogs/deletedmailfrm.cpp
  dialogs/dialog_form.cpp
  dialogs/helpfrm.cpp
  dialogs/maillistfrm.cpp
  dialogs/one_field_form.cpp
  dialogs/radio_group.cpp
  dialogs/senderfrm.cpp
  dialogs/stampconfigfrm.cpp
  dialogs/userinfofrm.cpp
  single_instance.cpp)
set_target_properties(kestrova_gui PROPERTIES AUTOMOC ON)
kestrova_include_root(kestrova_gui app)
target_link_libraries(kestrova_gui PUBLIC kestrova_appstate Qt6::Widgets Qt6::Network)
kestrova_target_defaults(kestrova_gui)
if(TARGET Qt6::DBus)
  target_sources(kestrova_gui PRIVATE desktop_notice.cpp)
  target_link_libraries(kestrova_gui PUBLIC Qt6::DBus)
  target_compile_definitions(kestrova_gui PRIVATE KESTROVA_DESKTOP_NOTICES=1)
endif()

# The window and tray draw the scalable icon from the program itself.
set(KESTROVA_APP_ID io.github.kestrova.Kestrova)
set(KESTROVA_ICON_SVG desktop/${KESTROVA_APP_ID}.svg)
qt_add_resources(kestrova_gui kestrova_icon PREFIX /kestrova BASE desktop FILES ${KESTROVA_ICON_SVG})

add_executable(kestrova main.cpp)
target_link_libraries(kestrova PRIVATE kestrova_gui)
kestrova_target_defaults(kestrova)

# The fixed icon sizes, drawn from the scalable icon at build time. The tool
# runs in the build, so a sanitizer's leak report must not fail it.
add_executable(kestrova_render_icon desktop/render_icon.cpp)
target_link_libraries(kestrova_render_icon PRIVATE Qt6::Gui Qt6::Svg kestrova_warnings)
set(KESTROVA_ICON_SIZES 16 32 48 64 128 256)
set(icon_pngs)
foreach(size IN LISTS KESTROVA_ICON_SIZES)
  set(png ${CMAKE_CURRENT_BINARY_DIR}/icons/${size}/${KESTROVA_APP_ID}.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/icons/${size}
    COMMAND kestrova_render_icon ${CMAKE_CURRENT_SOURCE_DIR}/${KESTROVA_ICON_SVG} ${size} ${png}
    DEPENDS kestrova_render_icon ${KESTROVA_ICON_SVG}
    VERBATIM)
  list(APPEND icon_pngs ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(kestrova_icons ALL DEPENDS ${icon_pngs})

install(TARGETS kestrova RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES desktop/${KESTROVA_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${KESTROVA_ICON_SVG} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES desktop/${KESTROVA_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The manual page, from the same text as --help.
add_executable(kestrova_manpage manpage.cpp)
target_link_libraries(kestrova_manpage PRIVATE kestrova_appstate)
kestrova_target_defaults(kestrova_manpage)
set(KESTROVA_MANPAGE ${CMAKE_CURRENT_BINARY_DIR}/kestrova.1)
add_custom_command(OUTPUT ${KESTROVA_MANPAGE}
  COMMAND kestrova_manpage ${PROJECT_VERSION} ${KESTROVA_MANPAGE}
  DEPENDS kestrova_manpage
  VERBATIM)
add_custom_target(kestrova_man ALL DEPENDS ${KESTROVA_MANPAGE})
install(FILES ${KESTROVA_MANPAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# What a Debian package carries in its documentation folder.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${PROJECT_SOURCE_DIR}/README.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

# make screenshot: the window and each dialog as PNG files.
add_executable(kestrova_screenshot screenshot.cpp)
target_link_libraries(kestrova_screenshot PRIVATE kestrova_gui)
kestrova_target_defaults(kestrova_screenshot)

# The Qt layer: main window, end-of-session notifier, dialogs, program entry.
find_package(Qt6 REQUIRED COMPONENTS Widgets)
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
  dialogs/userinfofrm.cpp)
set_target_properties(kestrova_gui PROPERTIES AUTOMOC ON)
target_include_directories(kestrova_gui PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(kestrova_gui PUBLIC kestrova_appcore kestrova_filter kestrova_stamps Qt6::Widgets)
kestrova_target_defaults(kestrova_gui)
if(TARGET Qt6::DBus)
  target_sources(kestrova_gui PRIVATE desktop_notice.cpp)
  target_link_libraries(kestrova_gui PUBLIC Qt6::DBus)
  target_compile_definitions(kestrova_gui PRIVATE KESTROVA_DESKTOP_NOTICES=1)
endif()

add_executable(kestrova main.cpp)
target_link_libraries(kestrova PRIVATE kestrova_gui)
kestrova_target_defaults(kestrova)

# make screenshot: the window and each dialog as PNG files.
add_executable(kestrova_screenshot screenshot.cpp)
target_link_libraries(kestrova_screenshot PRIVATE kestrova_gui)
kestrova_target_defaults(kestrova_screenshot)

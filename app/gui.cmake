# The Qt layer: main window, end-of-session notifier, dialogs, program entry.
find_package(Qt6 REQUIRED COMPONENTS Widgets)

# The player application: pieces without a window, the real main window and
# conversion dialog under Xvfb, and two player processes side by side.
lumo_add_test(player_base_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PlayerBaseTest.cpp
  LIBS lumo_player_base
  LOCKS player_instance)

find_package(Qt6 REQUIRED COMPONENTS Test)
if(TARGET lumo_player_window)
  lumo_add_test(player_window_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/PlayerWindowTest.cpp
    LIBS lumo_player_window lumo_skin Qt6::Test
    LOCKS ports_playback
    XVFB TIMEOUT 900)
  add_dependencies(player_window_test lumofixture lumo_layout_data)
endif()

lumo_add_test(player_convert_dialog_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ConvertDialogTest.cpp
  LIBS lumo_player_base Qt6::Test
  LOCKS ports_progress
  XVFB TIMEOUT 1200)
add_dependencies(player_convert_dialog_test lumofixture lumoconverter lumo_layout_data)

if(TARGET lumoplayer)
  lumo_add_test(player_instance_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/PlayerInstanceTest.cpp
    LIBS Qt6::Core
    LOCKS player_instance ports_playback
    XVFB TIMEOUT 600)
  add_dependencies(player_instance_test lumoplayer lumofixture)
endif()

if(TARGET lumoplayer)
  lumo_add_test(player_data_files_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/PlayerDataFilesTest.cpp
    LIBS Qt6::Gui
    LOCKS player_instance
    XVFB TIMEOUT 900)
  add_dependencies(player_data_files_test lumoplayer lumo_layout_data)
endif()

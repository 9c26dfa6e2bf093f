# The player application: pieces without a window, the real main window and
# conversion dialog under Xvfb, and two player processes side by side.
lumo_add_test(player_base_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PlayerBaseTest.cpp
  LIBS lumo_player_base
  LOCKS player_instance)

find_package(Qt6 REQUIRED COMPONENTS Test)
if(TARGET lumo_player_window)
  # The fixture tool's picture source tells which picture of a recording is on the screen.
  lumo_add_test(player_window_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/PlayerWindowTest.cpp ${PROJECT_SOURCE_DIR}/tools/lumofixture/PictureSource.cpp
    LIBS lumo_player_window lumo_skin Qt6::Test PkgConfig::FFMPEG
    LOCKS ports_playback player_instance
    XVFB XVFB_SCREEN 1600x1200 TIMEOUT 1500)
  target_include_directories(player_window_test PRIVATE ${PROJECT_SOURCE_DIR}/tools/lumofixture)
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

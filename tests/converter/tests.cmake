# The converter: its parts in-process, and the program end to end with real
# recordings, FFmpeg and GStreamer.
add_library(lumo_converter_test_support STATIC converter/ConverterTestSupport.cpp)
target_link_libraries(lumo_converter_test_support PUBLIC lumo_test_support lumo_recording lumo_layout GTest::gtest)
target_include_directories(lumo_converter_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})

lumo_add_test(converter_movies_test
  SOURCES converter/ConvertMoviesTest.cpp
  LIBS lumo_converter_test_support lumo_layout
  TIMEOUT 1200)
add_dependencies(converter_movies_test lumoconverter)

lumo_add_test(converter_result_codes_test
  SOURCES converter/ResultCodesTest.cpp
  LIBS lumo_converter_test_support
  TIMEOUT 900)
add_dependencies(converter_result_codes_test lumoconverter)

lumo_add_test(converter_program_test
  SOURCES converter/ProgramTest.cpp
  LIBS lumo_converter_test_support Qt6::Core
  TIMEOUT 600)
add_dependencies(converter_program_test lumoconverter)

lumo_add_test(converter_parts_test
  SOURCES converter/ConverterPartsTest.cpp converter/ParsePassTest.cpp converter/StampScreenTest.cpp
          converter/DirectH264Test.cpp converter/LibraryMessagesTest.cpp
  LIBS lumo_converter_core lumo_converter_test_support PkgConfig::FFMPEG)
add_dependencies(converter_parts_test lumoconverter)

lumo_add_test(converter_progress_test
  SOURCES converter/ProgressChannelTest.cpp
  LIBS lumo_converter_test_support Qt6::Core Threads::Threads)
add_dependencies(converter_progress_test lumoconverter)

lumo_add_test(converter_mp4_test
  SOURCES converter/ConvertMp4Test.cpp
  LIBS lumo_converter_test_support lumo_layout
  TIMEOUT 1800)
add_dependencies(converter_mp4_test lumoconverter)

lumo_add_test(converter_console_test
  SOURCES converter/ConsoleTest.cpp
  LIBS lumo_converter_test_support
  TIMEOUT 600)
target_compile_definitions(converter_console_test PRIVATE LUMO_TEST_VERSION="${PROJECT_VERSION}")
add_dependencies(converter_console_test lumoconverter)

lumo_add_test(converter_program_folder_test
  SOURCES converter/ProgramFolderTest.cpp
  LIBS lumo_converter_test_support)
add_dependencies(converter_program_folder_test lumoconverter)

lumo_add_test(converter_damaged_test
  SOURCES converter/DamagedRecordingTest.cpp
  LIBS lumo_converter_test_support lumo_recording
  TIMEOUT 900)
target_compile_definitions(converter_damaged_test PRIVATE LUMO_SANITIZED=$<BOOL:${LUMO_SANITIZE}>)
add_dependencies(converter_damaged_test lumoconverter)

# Conversions side by side in one user folder, named pipes, signals in each stage.
lumo_add_test(converter_side_by_side_test
  SOURCES converter/SideBySideTest.cpp
  LIBS lumo_converter_test_support Qt6::Core
  TIMEOUT 1200)
add_dependencies(converter_side_by_side_test lumoconverter)
lumo_add_test(converter_signal_test
  SOURCES converter/SignalCancelTest.cpp
  LIBS lumo_converter_test_support Qt6::Core
  TIMEOUT 1200)
add_dependencies(converter_signal_test lumoconverter)

# The batch list converted several items at a time, each in a process of its own.
lumo_add_test(converter_batch_test
  SOURCES converter/BatchSideBySideTest.cpp
  LIBS lumo_converter_test_support
  TIMEOUT 1200)
add_dependencies(converter_batch_test lumoconverter)

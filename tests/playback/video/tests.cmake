# Video decode and display: placement and framing, the SDL screen, the video thread.
set(VIDEO_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})
add_library(lumo_video_test_support STATIC ${VIDEO_TEST_DIR}/VideoTestSupport.cpp)
target_include_directories(lumo_video_test_support PUBLIC ${VIDEO_TEST_DIR})
target_link_libraries(lumo_video_test_support PUBLIC lumo_playback_video)

lumo_add_test(video_layout_test SOURCES ${VIDEO_TEST_DIR}/VideoLayoutTest.cpp LIBS lumo_playback_video
  LABELS playback)
lumo_add_test(video_screen_test SOURCES ${VIDEO_TEST_DIR}/VideoScreenTest.cpp
  LIBS lumo_video_test_support Qt6::Widgets LABELS playback XVFB)
lumo_add_test(video_thread_test SOURCES ${VIDEO_TEST_DIR}/VideoThreadTest.cpp ${VIDEO_TEST_DIR}/VideoFixtureTest.cpp
  LIBS lumo_video_test_support lumo_recording LABELS playback LOCKS ports_playback XVFB)
add_dependencies(video_thread_test lumofixture)

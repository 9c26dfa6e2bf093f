# Playback engine: queues, recording index, reader, audio thread and manager.
# Everything that opens the local ports 4100/4200 shares one lock.
set(playback_support ${CMAKE_CURRENT_LIST_DIR}/PlaybackTestSupport.cpp)
lumo_add_test(playback_queue_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/FrameQueueTest.cpp
  LIBS lumo_playback
  LABELS playback)
lumo_add_test(playback_index_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RecordingIndexTest.cpp ${playback_support}
  LIBS lumo_playback
  LABELS playback
  LOCKS ports_playback)

# Video thread and SDL screen tests.
include(${CMAKE_CURRENT_LIST_DIR}/video/tests.cmake)
lumo_add_test(playback_reader_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ReadThreadTest.cpp ${playback_support}
  LIBS lumo_playback
  LABELS playback
  LOCKS ports_playback)
lumo_add_test(playback_audio_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AudioThreadTest.cpp ${playback_support}
  LIBS lumo_playback
  LABELS playback
  LOCKS ports_playback)
lumo_add_test(playback_manager_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ManagerTest.cpp ${playback_support}
  LIBS lumo_playback
  LABELS playback
  LOCKS ports_playback)
add_dependencies(playback_manager_test lumofixture)
lumo_add_test(playback_stranger_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/StrangerTest.cpp ${playback_support}
  LIBS lumo_playback lumo_video_test_support
  LABELS playback
  LOCKS ports_playback)
add_dependencies(playback_stranger_test lumofixture)

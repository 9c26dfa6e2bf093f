# Progress channel: both ends on the fixed ports 4500/4501, so never in parallel with each other.
lumo_add_test(progress_channel_test
  SOURCES progress/ChannelTestSupport.cpp progress/NotifierTest.cpp progress/ServerTest.cpp progress/ChannelTest.cpp
    progress/PeerProcessTest.cpp
  LIBS lumo_progress_notify lumo_progress_server
  LABELS progress
  LOCKS ports_progress)

# The real converter against the player's side of the channel, cancelled in each stage.
if(TARGET lumoconverter AND TARGET lumo_converter_test_support)
  lumo_add_test(progress_converter_test
    SOURCES progress/ChannelTestSupport.cpp progress/ConverterProgressTest.cpp
    LIBS lumo_progress_server lumo_converter_test_support Qt6::Core
    LABELS progress
    LOCKS ports_progress
    TIMEOUT 1200)
  target_include_directories(progress_converter_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/converter)
  add_dependencies(progress_converter_test lumoconverter lumofixture)
endif()

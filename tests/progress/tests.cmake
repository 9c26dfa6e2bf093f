# Progress channel: both ends on the fixed ports 4500/4501, so never in parallel with each other.
lumo_add_test(progress_channel_test
  SOURCES progress/ChannelTestSupport.cpp progress/NotifierTest.cpp progress/ServerTest.cpp progress/ChannelTest.cpp
  LIBS lumo_progress_notify lumo_progress_server
  LABELS progress
  LOCKS ports_progress)

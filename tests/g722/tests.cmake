lumo_add_test(g722_decoder_test
  SOURCES g722/G722DecoderTest.cpp
  LIBS lumo_g722 PkgConfig::FFMPEG)
